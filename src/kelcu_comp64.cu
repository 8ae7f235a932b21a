#include "vudevide3/kelcu_comp64.hpp"

#include <cstdio>

namespace didevad {
namespace cmp {

template struct basic_cucomp<float>;

void test_cucomp64_1() {
    std::printf("sizeof float=%ld\n", long(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", long(8 * sizeof(double)));
    std::printf("sizeof complex64=%ld\n", long(8 * sizeof(cucomp64)));
    detail::print_arithmetic_check<float>();
}

}  // namespace cmp
}  // namespace didevad
