#include "vudevide3/kelcumath.hpp"
