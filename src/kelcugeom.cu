// This unit holds nothing but its copy of the library constants.
#include "vudevide3/kelcugeom.hpp"
