// Self-checks of the two complex types: the widths of the types involved,
// then the same arithmetic in each precision.
#include <complex>
#include <cstddef>
#include <cstdio>

#include "vudevide3/kelcu_comp128.hpp"
#include "vudevide3/kelcu_comp64.hpp"
#include "vudevide3/selfcheck.hpp"

namespace didevad {
namespace cmp {

namespace {

void print_width(const char* name, std::size_t bytes) { std::printf("sizeof %s=%ld\n", name, long(8 * bytes)); }

// Two values, their four arithmetic results, the modulus and the argument
// (in units of the library's pi) of the first, printed in double.
template <typename T>
void print_arithmetic_check() {
    using C = basic_cucomp<T>;
    const C a(T(1), T(1));
    const C b(T(1), T(-1));
    const auto line = [](const char* fmt, const C& z) { std::printf(fmt, double(z[0]), double(z[1])); };
    line("a=%1.4f + %1.4fi\n", a);
    line("b=%1.4f + %1.4fi\n", b);
    line("c=a+b: c=%1.4f + %1.4fi\n", a + b);
    line("c=a-b: c=%1.4f + %1.4fi\n", a - b);
    line("c=a*b: c=%1.4f + %1.4fi\n", a * b);
    line("c=a/b: c=%1.4f + %1.4fi\n", a / b);
    std::printf("abs(a)=%1.4f\n", double(float(abs(a))));
    // The argument line carries the "abs(a)" label too: that is the established text.
    std::printf("abs(a)=%1.4f pi\n", double(float(arg(a))) / didevad::pi);
}

}  // namespace

void test_cucomp128_1() {
    print_width("float", sizeof(float));
    print_width("double", sizeof(double));
    print_width("complex", sizeof(std::complex<double>));
    print_width("cucomp128", sizeof(cucomp128));
    print_arithmetic_check<double>();
}

void test_cucomp64_1() {
    print_width("float", sizeof(float));
    print_width("double", sizeof(double));
    print_width("complex64", sizeof(cucomp64));
    print_arithmetic_check<float>();
}

}  // namespace cmp
}  // namespace didevad
