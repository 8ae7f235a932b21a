#include "vudevide3/kelcu_comp128.hpp"

#include <complex>
#include <cstdio>

namespace didevad {
namespace cmp {

template struct basic_cucomp<double>;

void test_cucomp128_1() {
    std::printf("sizeof float=%ld\n", long(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", long(8 * sizeof(double)));
    std::printf("sizeof complex=%ld\n", long(8 * sizeof(std::complex<double>)));
    std::printf("sizeof cucomp128=%ld\n", long(8 * sizeof(cucomp128)));
    detail::print_arithmetic_check<double>();
}

}  // namespace cmp
}  // namespace didevad
