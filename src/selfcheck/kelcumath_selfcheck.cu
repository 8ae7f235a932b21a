// Self-check of the scalar math unit: the library's pi as it prints.
#include <cstdio>

#include "vudevide3/config.hpp"
#include "vudevide3/selfcheck.hpp"

namespace didevad {

void test_kelcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace didevad
