#include "vudevide3/kelcu_comp128.hpp"
