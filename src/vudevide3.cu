// This unit carries its own copy of the library constants.
#include "vudevide3/vudevide3.hpp"
