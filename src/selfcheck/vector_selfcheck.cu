// Self-checks of the 3- and 2-dimensional vector families. They have nothing
// to check or print and are kept for the callers of the library's routines.
#include "vudevide3/selfcheck.hpp"

namespace didevad {

void test_cudavectf_logic1() {}
void test_cuvec2f_1() {}

}  // namespace didevad
