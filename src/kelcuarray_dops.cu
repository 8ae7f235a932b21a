#include "vudevide3/kelcuarray_dops.hpp"
