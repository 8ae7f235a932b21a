// The 3-dimensional family is inline in its header, for kernels to inline;
// this unit holds nothing but its copy of the library constants.
#include "vudevide3/cuvec3f.hpp"
