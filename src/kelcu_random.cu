#include "vudevide3/kelcu_random.hpp"
