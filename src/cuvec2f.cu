#include "vudevide3/cuvec2f.hpp"
