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
