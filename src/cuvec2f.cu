// The 2-dimensional family is header-only apart from its self-check.
#include "vudevide3/cuvec2f.hpp"

namespace didevad {

// Kept for callers of the library's self-check routines; there is nothing to
// print for this family.
void test_cuvec2f_1() {}

}  // namespace didevad
