// Scalar math helpers for host and device code: absolute values, a modulo
// that shifts a negative remainder by the modulus, floor division, NaN-skipping
// min/max, plane angles in [0, 2*pi] and azimuth/elevation of a 3-vector.
//
// Every function here is pure and inline so kernels inline it. None reports an
// error; bad inputs fall through the arithmetic as documented per function.
#pragma once

#include <cmath>
#include <type_traits>

#include "vudevide3/config.hpp"

namespace didevad {

static_assert(sizeof(long) == 8, "the long overloads are the 64-bit ones");

namespace detail {

// Derived from the library's pi, which is one unit in the last place above the
// correctly rounded value; so are these two doubles.
VUDEVIDE3_CONSTANT double twopi_wrap = 2.0 * pi;    // 6.283185307179587, added to negative angles
VUDEVIDE3_CONSTANT double halfpi_axis = pi / 2.0;   // 1.5707963267948968, elevation on the z axis
VUDEVIDE3_CONSTANT float halfpif_axis = pif / 2.0f;  // 1.5707964f

}  // namespace detail

// -x for x < 0, else x itself: -0.0 and NaN come back unchanged, sign bit included.
VUDEVIDE3_HD inline double dabs(const double& x) { return x < 0 ? -x : x; }
VUDEVIDE3_HD inline float fabs(const float& x) { return x < 0 ? -x : x; }

namespace detail {

// Remainder with the sign of x, then shifted by n when negative. A remainder of
// -0.0 is not below zero and stays -0.0. Zero modulus, infinite x or a NaN
// give NaN; n = +inf gives x for x >= 0 and +inf for x < 0.
template <typename T>
VUDEVIDE3_HD inline T float_mod(const T& x, const T& n) {
    const T r = std::fmod(x, n);
    return r < 0 ? r + n : r;
}

template <typename T>
VUDEVIDE3_HD constexpr T int_max() {
    return T(~std::make_unsigned_t<T>(0) >> 1);
}
template <typename T>
VUDEVIDE3_HD constexpr T int_min() {
    return T(-int_max<T>() - 1);
}

template <typename T>
VUDEVIDE3_HD inline T int_mod(const T& x, const T& n) {
    if (n == 0) return x;   // the usual convention x mod 0 = x, since x - 0 * q = x
    if (n == -1) return 0;  // every x is a multiple of -1; avoids min % -1, which traps
    const T r = x % n;
    if (r >= 0) return r;
    // r + n lies in (2n, n) for a negative modulus and can fall below the
    // most negative value; r is then returned as it is.
    if (n < 0 && n < int_min<T>() - r) return r;
    return r + n;
}

template <typename T>
VUDEVIDE3_HD inline T floor_div(const T& a, const T& b) {
    if (b == 0) return 0;
    if (b == -1) return a == int_min<T>() ? int_max<T>() : T(-a);  // 2^(bits-1) saturates
    // Truncated quotient, one less when the division was inexact and the
    // operands had opposite signs; unlike |a| / |b| this cannot overflow.
    const T q = a / b;
    const T r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? T(q - 1) : q;
}

}  // namespace detail

// x modulo n: the remainder r of x / n with the sign of x (fmod, or the
// integer remainder truncated toward zero), then r + n if r < 0, else r.
// Positive n: integers land in [0, n-1], floats in [0, n] (n itself when a tiny
// negative remainder rounds r + n up to n); -0.0 stays -0.0.
// Negative n: x < 0 gives r + n, in (2n, n] (mod(-1, -3) = -4); x >= 0 gives r.
// Integer cases with no defined quotient: mod(x, 0) = x; mod(x, -1) = 0 (also
// for the most negative x). Integer x < 0 with a negative n so large in
// magnitude that r + n is not representable (e.g. mod(-1, INT_MIN)): returns r.
VUDEVIDE3_HD inline double mod(const double& x, const double& n) { return detail::float_mod(x, n); }
VUDEVIDE3_HD inline float mod(const float& x, const float& n) { return detail::float_mod(x, n); }
VUDEVIDE3_HD inline int mod(const int& x, const int& n) { return detail::int_mod(x, n); }
VUDEVIDE3_HD inline long mod(const long& x, const long& n) { return detail::int_mod(x, n); }

// a / b rounded toward negative infinity, exact for every representable pair
// (truediv(-7, 2) = -4, truediv(INT_MIN, 2) = INT_MIN / 2, truediv(5, INT_MIN) = -1).
// b = 0 gives 0. The one quotient that is not representable, most negative / -1,
// saturates to the most positive value.
VUDEVIDE3_HD inline int truediv(const int& a, const int& b) { return detail::floor_div(a, b); }
VUDEVIDE3_HD inline long truediv(const long& a, const long& b) { return detail::floor_div(a, b); }

// Minimum that passes over NaN: a NaN a gives b (NaN or not), a NaN b gives a;
// otherwise b if b < a, else a (ties to the first: min(+0, -0) = +0).
template <typename T>
VUDEVIDE3_HD inline T min(const T& a, const T& b) {
    if (a != a) return b;  // a != a: NaN test that works for every T with ==
    if (b != b) return a;
    return b < a ? b : a;
}

// Maximum that passes over NaN: a NaN a gives b, a NaN b gives a; otherwise a
// if a > b, else b (ties to the second: max(+0, -0) = -0).
template <typename T>
VUDEVIDE3_HD inline T max(const T& a, const T& b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// Angle of the point (x = b, y = a), atan2(a, b), mapped into [0, 2*pi] by
// adding 2*pi (6.283185307179587) to a negative angle. 0 when sqrt(a*a + b*b) > 0 fails: both
// zero, squares that underflow, or a NaN operand. atan2 of -0.0 stays -0.0.
VUDEVIDE3_HD inline double arg(const double& a, const double& b) {
    const double rho = std::sqrt(a * a + b * b);
    if (!(rho > 0.0)) return 0.0;
    const double theta = std::atan2(a, b);
    return theta < 0.0 ? theta + detail::twopi_wrap : theta;
}

// arg in single precision (float squares, sqrt and atan2), widened to double
// before the wrap, so the result is double: (double)theta + 6.283185307179587.
VUDEVIDE3_HD inline double argf(const float& a, const float& b) {
    const float rho = std::sqrt(a * a + b * b);
    if (!(rho > 0.0f)) return 0.0;
    const double theta = std::atan2(a, b);
    return theta < 0.0 ? theta + detail::twopi_wrap : theta;
}

namespace detail {

VUDEVIDE3_HD inline double plane_angle(const double& a, const double& b) { return arg(a, b); }
VUDEVIDE3_HD inline float plane_angle(const float& a, const float& b) { return float(argf(a, b)); }
VUDEVIDE3_HD inline double right_angle(const double&) { return halfpi_axis; }
VUDEVIDE3_HD inline float right_angle(const float&) { return halfpif_axis; }

template <typename T>
VUDEVIDE3_HD inline void store(T* out, const T& v) {
    if (out != nullptr) *out = v;
}

// Shared by the double and float versions; T fixes the precision of every step.
template <typename T>
VUDEVIDE3_HD inline void azel(const T& x, const T& y, const T& z, T* az, T* el) {
    const T q = x * x + y * y;
    const T r = std::sqrt(q + z * z);
    if (!(r > T(0))) {  // zero vector, underflowing squares or NaN
        store(az, T(0));
        store(el, T(0));
        return;
    }
    const T h = std::sqrt(q);
    if (h > T(0)) {
        store(az, plane_angle(x, y));
        store(el, T(std::atan(z / h)));
        return;
    }
    // On the z axis: no azimuth, a right angle up or down.
    store(az, T(0));
    store(el, z > T(0) ? right_angle(z) : T(-right_angle(z)));
}

}  // namespace detail

// Azimuth and elevation of (x, y, z). az = arg(x, y): measured from +y toward
// +x (0 on +y, pi/2 on +x, pi on -y, 3pi/2 on -x); el = atan(z / sqrt(x*x + y*y)).
// On the z axis az = 0 and el = +-pi/2 (1.5707963267948968); for the zero vector, underflowing
// squares or a NaN component az = el = 0. Null pointers skip their output.
VUDEVIDE3_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
    detail::azel(x, y, z, az, el);
}
VUDEVIDE3_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
    detail::azel(x, y, z, &az, &el);
}
// The same in float; az is argf(x, y) narrowed, the axis elevations +-1.5707964f.
VUDEVIDE3_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
    detail::azel(x, y, z, &az, &el);
}

}  // namespace didevad
