#include "vudevide3/cuvec3f.hpp"
