// Helpers shared by the tests of the two complex types: part comparisons,
// one dispatcher over the elementary functions, and the agreement check
// against std::complex<double>.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "support/test_support.hpp"
#include "vudevide3/kelcu_complex_impl.hpp"

namespace tsupport::cplx {

// Equal bit for bit; any NaN matches NaN.
template <typename T>
::testing::AssertionResult same_part(T got, T want) {
    if (want != want ? got != got : bits(got) == bits(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " (bits " << std::hex << bits(got) << "), want " << want
                                         << " (bits " << bits(want) << ")";
}

// Within tol, relative to max(1, |want|); NaN and infinities compared exactly
// in the part type T.
template <typename T>
::testing::AssertionResult near_part(T got, double want, double tol) {
    if (want != want || std::isinf(want)) return same_part(got, T(want));
    if (std::abs(double(got) - want) <= tol * std::fmax(1.0, std::abs(want))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want << " within " << tol;
}

// Both parts bit for bit; with a tolerance when tol > 0 or when the device
// may round differently (exact == false: a real GPU's run).
template <typename T>
void expect_c(const didevad::cmp::basic_cucomp<T>& got, const didevad::cmp::basic_cucomp<T>& want, bool exact = true,
              double tol = 0) {
    if (exact && tol == 0) {
        EXPECT_TRUE(same_part(got.re, want.re)) << "real part";
        EXPECT_TRUE(same_part(got.im, want.im)) << "imaginary part";
        return;
    }
    const double device_tol = sizeof(T) == sizeof(double) ? 1e-15 : 1e-6;
    const double t = exact ? tol : std::fmax(tol, device_tol);
    EXPECT_TRUE(near_part<T>(got.re, want.re, t)) << "real part";
    EXPECT_TRUE(near_part<T>(got.im, want.im, t)) << "imaginary part";
}

template <typename T>
std::string show(const didevad::cmp::basic_cucomp<T>& z) {
    return "(" + std::to_string(z.re) + ", " + std::to_string(z.im) + ")";
}

// What both self-checks print after the widths of their types: the
// arithmetic of a = 1 + 1i and b = 1 - 1i, |a| and arg(a) / pi.
inline constexpr const char* arithmetic_check_lines =
    "a=1.0000 + 1.0000i\n"
    "b=1.0000 + -1.0000i\n"
    "c=a+b: c=2.0000 + 0.0000i\n"
    "c=a-b: c=0.0000 + 2.0000i\n"
    "c=a*b: c=2.0000 + 0.0000i\n"
    "c=a/b: c=0.0000 + 1.0000i\n"
    "abs(a)=1.4142\n"
    "abs(a)=0.2500 pi\n";

// ---- arithmetic through one dispatcher ----

enum class op { add, sub, mul, div, add_x, x_add, sub_x, x_sub, mul_x, x_mul, div_x, x_div, neg, conj };

template <typename T>
__host__ __device__ didevad::cmp::basic_cucomp<T> apply(op o, const didevad::cmp::basic_cucomp<T>& z,
                                                        const didevad::cmp::basic_cucomp<T>& w, T x) {
    switch (o) {
        case op::add: return z + w;
        case op::sub: return z - w;
        case op::mul: return z * w;
        case op::div: return z / w;
        case op::add_x: return z + x;
        case op::x_add: return x + z;
        case op::sub_x: return z - x;
        case op::x_sub: return x - z;
        case op::mul_x: return z * x;
        case op::x_mul: return x * z;
        case op::div_x: return z / x;
        case op::x_div: return x / z;
        case op::neg: return -z;
        case op::conj: return z.conj();
    }
    return {};  // not reached: the switch names every operation
}

// One row: o applied to z and w (complex operations) or z and x (real
// operand, unary) must give want.
template <typename T>
struct arith_case {
    op o;
    didevad::cmp::basic_cucomp<T> z, w;  // w is unused by real-operand and unary rows
    T x;
    didevad::cmp::basic_cucomp<T> want;
};

// Every row on host and device, bit for bit (close on a real GPU).
template <typename T, std::size_t N>
void check_arith_cases(const arith_case<T> (&cases)[N]) {
    for (const arith_case<T>& c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << int(c.o) << " on " << show(c.z) << ", " << show(c.w) << ", "
                                          << c.x);
        const op o = c.o;
        const didevad::cmp::basic_cucomp<T> z = c.z, w = c.w;
        const T x = c.x;
        both_sides([=] __host__ __device__() { return apply(o, z, w, x); },
                   [&](const didevad::cmp::basic_cucomp<T>& got, bool exact) { expect_c(got, c.want, exact); });
    }
}

// ---- elementary functions ----

enum class fn { exp, log, sin, cos, tan, sinh, cosh, tanh, pow, csgn };
constexpr int fn_count = 10;

template <typename C>
__host__ __device__ C call(fn f, const C& z, const C& w) {
    namespace cm = didevad::cmp;
    switch (f) {
        case fn::exp: return cm::exp(z);
        case fn::log: return cm::log(z);
        case fn::sin: return cm::sin(z);
        case fn::cos: return cm::cos(z);
        case fn::tan: return cm::tan(z);
        case fn::sinh: return cm::sinh(z);
        case fn::cosh: return cm::cosh(z);
        case fn::tanh: return cm::tanh(z);
        case fn::pow: return cm::pow(z, w);
        case fn::csgn: return cm::csgn(z);
    }
    return C();  // not reached: the switch names every function
}

template <typename C>
struct all_fns {
    C v[fn_count];
};

template <typename C>
__host__ __device__ all_fns<C> every_function(const C& z, const C& w) {
    all_fns<C> r;
    for (int j = 0; j < fn_count; ++j) r.v[j] = call(fn(j), z, w);
    return r;
}

inline std::complex<double> reference(fn f, std::complex<double> z, std::complex<double> w) {
    switch (f) {
        case fn::exp: return std::exp(z);
        case fn::log: return std::log(z);
        case fn::sin: return std::sin(z);
        case fn::cos: return std::cos(z);
        case fn::tan: return std::tan(z);
        case fn::sinh: return std::sinh(z);
        case fn::cosh: return std::cosh(z);
        case fn::tanh: return std::tanh(z);
        case fn::pow: return std::pow(z, w);
        case fn::csgn: return z / std::abs(z);
    }
    return {};
}

// Agreement with std::complex<double> on ordinary inputs in the upper
// half-plane, where both logarithms take the same branch: every function
// within tol per part, scaled by max(1, |reference part|), on host and device.
template <typename T>
void check_against_std(double tol) {
    using C = didevad::cmp::basic_cucomp<T>;
    const C zs[] = {C(T(0.5), T(0.25)), C(T(-1.3), T(0.7)), C(T(2.0), T(1.5)),   C(T(-0.4), T(2.2)),
                    C(T(0.1), T(0.01)), C(T(3.0), T(0.5)),  C(T(-2.0), T(1e-3))};
    const C w(T(0.7), T(-0.3));
    for (const C& z0 : zs) {
        SCOPED_TRACE(show(z0));
        const C z = z0;
        both_sides([=] __host__ __device__() { return every_function(z, w); },
                   [&](const all_fns<C>& got, bool) {
                       for (int j = 0; j < fn_count; ++j) {
                           const std::complex<double> ref = reference(fn(j), {z0.re, z0.im}, {w.re, w.im});
                           EXPECT_TRUE(near_part<T>(got.v[j].re, ref.real(), tol)) << "fn " << j << " real part";
                           EXPECT_TRUE(near_part<T>(got.v[j].im, ref.imag(), tol)) << "fn " << j << " imaginary part";
                       }
                   });
    }
}

}  // namespace tsupport::cplx
