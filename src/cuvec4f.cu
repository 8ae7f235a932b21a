#include "vudevide3/cuvec4f.hpp"
