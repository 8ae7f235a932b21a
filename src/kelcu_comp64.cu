#include "vudevide3/kelcu_comp64.hpp"
