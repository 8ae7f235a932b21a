// The 3-dimensional family is header-only apart from its self-check.
#include "vudevide3/cuvec3f.hpp"

namespace didevad {

// Kept for callers of the library's self-check routines; there is nothing to
// print for this family.
void test_cudavectf_logic1() {}

}  // namespace didevad
