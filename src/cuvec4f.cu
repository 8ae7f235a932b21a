// The 4-dimensional family is header-only: everything is inline in its
// header so kernels can inline it.
#include "vudevide3/cuvec4f.hpp"
