#include "vudevide3/kelcurarray.hpp"
