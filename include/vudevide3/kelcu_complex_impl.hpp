// The one definition behind cucomp128 (double parts) and cucomp64 (float
// parts): a plain value type with textbook arithmetic, exact comparisons and
// the elementary functions built from the real math library. Include
// kelcu_comp128.hpp or kelcu_comp64.hpp rather than this file.
//
// Nothing is rescaled, validated or reported: zeros, infinities and NaNs fall
// through the formulas by IEEE rules, so products and quotients of very large
// or very small parts overflow or underflow as the plain formulas do.
#pragma once

#include <cmath>
#include <type_traits>

#include "vudevide3/kelcumath.hpp"
#include "vudevide3/config.hpp"

namespace didevad {
namespace cmp {

namespace detail {

// Where the precisions differ: the double argument comes from arg, the float
// one from argf (computed in float, wrapped in double) narrowed back to float.
VUDEVIDE3_HD inline double part_angle(const double& im, const double& re) { return didevad::arg(im, re); }
VUDEVIDE3_HD inline float part_angle(const float& im, const float& re) {
    return float(didevad::argf(im, re));
}

template <typename T>
struct identity {
    using type = T;
};

}  // namespace detail

template <typename T>
struct basic_cucomp {
    T re;  // real part
    T im;  // imaginary part

    VUDEVIDE3_HD basic_cucomp() : re(0), im(0) {}
    basic_cucomp(const basic_cucomp& z) = default;  // trivial, so arrays copy byte for byte
    VUDEVIDE3_HD basic_cucomp(const T& r) : re(r), im(0) {}
    VUDEVIDE3_HD basic_cucomp(const T& r, const T& i) : re(r), im(i) {}

    basic_cucomp& operator=(const basic_cucomp& z) = default;
    VUDEVIDE3_HD basic_cucomp& operator=(const T& r) {
        re = r;
        im = T(0);
        return *this;
    }

    // Index 0 selects re, every other index im; no bounds check. The writable
    // form takes a non-const reference, so a literal index reads only.
    VUDEVIDE3_HD T& operator[](int& k) { return k == 0 ? re : im; }
    VUDEVIDE3_HD const T& operator[](const int& k) const { return k == 0 ? re : im; }

    VUDEVIDE3_HD basic_cucomp operator+(const basic_cucomp& w) const { return {re + w.re, im + w.im}; }
    VUDEVIDE3_HD basic_cucomp operator-(const basic_cucomp& w) const { return {re - w.re, im - w.im}; }
    VUDEVIDE3_HD basic_cucomp operator*(const basic_cucomp& w) const {
        return {re * w.re - im * w.im, im * w.re + re * w.im};
    }
    VUDEVIDE3_HD basic_cucomp operator/(const basic_cucomp& w) const {
        const T d = w.re * w.re + w.im * w.im;
        return {(re * w.re + im * w.im) / d, (im * w.re - re * w.im) / d};
    }

    // From the values on entry, so z *= z squares z.
    VUDEVIDE3_HD basic_cucomp& operator+=(const basic_cucomp& w) { return *this = *this + w; }
    VUDEVIDE3_HD basic_cucomp& operator-=(const basic_cucomp& w) { return *this = *this - w; }
    VUDEVIDE3_HD basic_cucomp& operator*=(const basic_cucomp& w) { return *this = *this * w; }
    VUDEVIDE3_HD basic_cucomp& operator/=(const basic_cucomp& w) { return *this = *this / w; }

    VUDEVIDE3_HD basic_cucomp& operator+=(const T& x) {
        re += x;
        return *this;
    }
    VUDEVIDE3_HD basic_cucomp& operator-=(const T& x) {
        re -= x;
        return *this;
    }
    VUDEVIDE3_HD basic_cucomp& operator*=(const T& x) {
        re *= x;
        im *= x;
        return *this;
    }
    VUDEVIDE3_HD basic_cucomp& operator/=(const T& x) {
        re /= x;
        im /= x;
        return *this;
    }

    // Exact and lexicographic on (re, im): +0 equals -0, NaN equals nothing.
    VUDEVIDE3_HD bool operator==(const basic_cucomp& w) const { return re == w.re && im == w.im; }
    VUDEVIDE3_HD bool operator!=(const basic_cucomp& w) const { return !(*this == w); }
    VUDEVIDE3_HD bool operator>(const basic_cucomp& w) const { return re > w.re || (re == w.re && im > w.im); }
    VUDEVIDE3_HD bool operator<(const basic_cucomp& w) const { return re < w.re || (re == w.re && im < w.im); }
    VUDEVIDE3_HD bool operator>=(const basic_cucomp& w) const { return *this == w || *this > w; }
    VUDEVIDE3_HD bool operator<=(const basic_cucomp& w) const { return *this == w || *this < w; }

    VUDEVIDE3_HD bool isnan() const { return std::isnan(re) || std::isnan(im); }
    VUDEVIDE3_HD bool isinf() const { return std::isinf(re) || std::isinf(im); }
    VUDEVIDE3_HD bool isreal() const { return im == T(0); }
    VUDEVIDE3_HD bool isimag() const { return re == T(0); }
    VUDEVIDE3_HD bool iszero() const { return re == T(0) && im == T(0); }

    // The modulus in T without rescaling: squares overflow to +inf or
    // underflow to 0 (for floats far sooner than for doubles).
    VUDEVIDE3_HD T mag() const { return std::sqrt(re * re + im * im); }
    VUDEVIDE3_HD T abs() const { return mag(); }
    // Angle from the positive real axis in [0, 2 pi]; 0 when the modulus is
    // not above zero (zero, underflowing squares, a NaN part).
    VUDEVIDE3_HD T arg() const { return detail::part_angle(im, re); }
    VUDEVIDE3_HD basic_cucomp conj() const { return {re, -im}; }

    // Real operands touch only the parts the real formulas name, so a -0
    // imaginary part survives z + x. Friends so that an int or (for floats) a
    // double converts to T as it would for the member operators.
    friend VUDEVIDE3_HD basic_cucomp operator+(const basic_cucomp& z, const T& x) { return {z.re + x, z.im}; }
    friend VUDEVIDE3_HD basic_cucomp operator-(const basic_cucomp& z, const T& x) { return {z.re - x, z.im}; }
    friend VUDEVIDE3_HD basic_cucomp operator*(const basic_cucomp& z, const T& x) { return {z.re * x, z.im * x}; }
    friend VUDEVIDE3_HD basic_cucomp operator/(const basic_cucomp& z, const T& x) { return {z.re / x, z.im / x}; }
    friend VUDEVIDE3_HD basic_cucomp operator+(const T& x, const basic_cucomp& z) { return {x + z.re, z.im}; }
    friend VUDEVIDE3_HD basic_cucomp operator-(const T& x, const basic_cucomp& z) { return {x - z.re, -z.im}; }
    friend VUDEVIDE3_HD basic_cucomp operator*(const T& x, const basic_cucomp& z) { return {x * z.re, x * z.im}; }
    friend VUDEVIDE3_HD basic_cucomp operator/(const T& x, const basic_cucomp& z) {
        const T e = z.re * z.re + z.im * z.im;
        return {(x * z.re) / e, -(x * z.im) / e};
    }
    friend VUDEVIDE3_HD basic_cucomp operator-(const basic_cucomp& z) { return {-z.re, -z.im}; }
};

template <typename T>
VUDEVIDE3_HD inline T arg(const basic_cucomp<T>& z) {
    return z.arg();
}
template <typename T>
VUDEVIDE3_HD inline T abs(const basic_cucomp<T>& z) {
    return z.mag();
}
template <typename T>
VUDEVIDE3_HD inline T real(const basic_cucomp<T>& z) {
    return z.re;
}
template <typename T>
VUDEVIDE3_HD inline T imag(const basic_cucomp<T>& z) {
    return z.im;
}
template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> conj(const basic_cucomp<T>& z) {
    return z.conj();
}

// e^z = e^re (cos im, sin im), with no special cases: an infinite e^re times
// a zero sine is NaN, so exp(+inf + 0i) = (+inf, NaN).
template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> exp(const basic_cucomp<T>& z) {
    const T e = std::exp(z.re);
    return {e * std::cos(z.im), e * std::sin(z.im)};
}

// log |z| + i arg z with the angle in [0, 2 pi]; log(0) = (-inf, 0). The
// angle always comes from the double-precision arg: for floats it therefore
// differs from z.arg() (argf) in rounding and in its zero guard, e.g. parts
// near 1e-23 whose float squares underflow still get their true angle.
template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> log(const basic_cucomp<T>& z) {
    return {std::log(z.mag()), T(didevad::arg(double(z.im), double(z.re)))};
}

// The circular and hyperbolic functions are built from complex exponentials
// and the complex operators, constants included, so special values come out
// the same on host and device.
template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> sin(const basic_cucomp<T>& z) {
    using C = basic_cucomp<T>;
    const C i(T(0), T(1));
    return (exp(i * z) - exp(-i * z)) / C(T(0), T(2));
}

template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> cos(const basic_cucomp<T>& z) {
    using C = basic_cucomp<T>;
    const C i(T(0), T(1));
    return (exp(i * z) + exp(-i * z)) / C(T(2), T(0));
}

template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> tan(const basic_cucomp<T>& z) {
    return sin(z) / cos(z);
}

template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> sinh(const basic_cucomp<T>& z) {
    using C = basic_cucomp<T>;
    return (exp(z) - exp(-z)) / C(T(2), T(0));
}

template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> cosh(const basic_cucomp<T>& z) {
    using C = basic_cucomp<T>;
    return (exp(z) + exp(-z)) / C(T(2), T(0));
}

template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> tanh(const basic_cucomp<T>& z) {
    return sinh(z) / cosh(z);
}

// a^b = exp(log(a) * b) on the branch of log (angle in [0, 2 pi]); (0, 0)
// when |a| is not above zero, whatever b is. b may be given as a real.
template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> pow(const basic_cucomp<T>& a,
                                              const typename detail::identity<basic_cucomp<T>>::type& b) {
    if (a.mag() > T(0)) return exp(log(a) * b);
    return {T(0), T(0)};
}

// z / |z|, the point of the unit circle in the direction of z; (0, 0) when
// |z| is not above zero (zero, underflowing squares, a NaN part).
template <typename T>
VUDEVIDE3_HD inline basic_cucomp<T> csgn(const basic_cucomp<T>& z) {
    const T m = z.mag();
    if (m > T(0)) return z / m;
    return {T(0), T(0)};
}

}  // namespace cmp
}  // namespace didevad
