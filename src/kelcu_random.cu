// The generators and hashes are inline in the header, for kernels to inline;
// this unit holds nothing but its copy of the library and generator constants.
#include "vudevide3/kelcu_random.hpp"
