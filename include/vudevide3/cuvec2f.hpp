// cuvec2f and cumat2f: 2-component float vectors and 2x2 float matrices
// (column-major), with products, determinant, inverse, the scalar cross
// product and the rotation by an angle, for host and device code.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "vudevide3/cuvec_common.hpp"
#include "vudevide3/config.hpp"

namespace didevad {

struct cuvec2f : detail::vec_ops<cuvec2f, 2> {
    float x, y;

    VUDEVIDE3_HD cuvec2f() : x(0.0f), y(0.0f) {}
    VUDEVIDE3_HD cuvec2f(const float& x_, const float& y_) : x(x_), y(y_) {}

   private:
    friend struct detail::vec_ops<cuvec2f, 2>;
    template <class S>
    VUDEVIDE3_HD static auto& component(S& v, const int k) {
        return k == 1 ? v.y : v.x;
    }
};

static_assert(sizeof(cuvec2f) == 2 * sizeof(float), "cuvec2f is two consecutive floats");
static_assert(std::is_standard_layout<cuvec2f>::value && std::is_trivially_copyable<cuvec2f>::value,
              "cuvec2f is copied byte for byte between host and device");
static_assert(offsetof(cuvec2f, x) == 0 && offsetof(cuvec2f, y) == 4, "cuvec2f components are x, y in that order");

// M(i,j) = m[i + 2*j]. The default matrix is the zero matrix.
struct cumat2f : detail::mat_ops<cumat2f, 2, cuvec2f> {
    float m[4];

    VUDEVIDE3_HD cumat2f() : m{} {}

    // Arguments row by row, stored column-major: cumat2f(a, b, c, d) has
    // M(0,1) = b and m = (a, c, b, d).
    VUDEVIDE3_HD cumat2f(const float& a, const float& b, const float& c, const float& d) : m{a, c, b, d} {}

    // Four column-major floats copied verbatim; null gives the zero matrix.
    VUDEVIDE3_HD explicit cumat2f(const float* p) { detail::copy_or_zero(m, p); }

    // (0 + M(0,0)·M(1,1)) - M(0,1)·M(1,0). Leaves the matrix unchanged.
    VUDEVIDE3_HD float det() const {
        float d = 0.0f;
        d = d + m[0] * m[3];
        d = d - m[2] * m[1];
        return d;
    }

    // Each adjugate element divided by det (true divisions, no reciprocal).
    // Only an exactly zero determinant counts as singular (every element
    // +inf); a NaN determinant gives all NaN. Leaves the matrix unchanged.
    VUDEVIDE3_HD cumat2f inverse() const {
        const float d = det();
        if (d == 0.0f) return detail::filled<cumat2f>(finf);
        cumat2f inv;
        inv.m[0] = m[3] / d;     // R(0,0) = M(1,1)/d
        inv.m[2] = (-m[2]) / d;  // R(0,1) = -M(0,1)/d
        inv.m[1] = (-m[1]) / d;  // R(1,0) = -M(1,0)/d
        inv.m[3] = m[0] / d;     // R(1,1) = M(0,0)/d
        return inv;
    }
};

static_assert(sizeof(cumat2f) == 4 * sizeof(float), "cumat2f is four consecutive floats");
static_assert(std::is_standard_layout<cumat2f>::value && std::is_trivially_copyable<cumat2f>::value,
              "cumat2f is copied byte for byte between host and device");
static_assert(offsetof(cumat2f, m) == 0, "cumat2f holds only its elements");

// a.x·b.x + a.y·b.y
VUDEVIDE3_HD inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return detail::dot(a, b); }

// a.x·b.y - a.y·b.x, the z-component of the 3-d cross product: positive when
// b lies counterclockwise of a.
VUDEVIDE3_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return a.x * b.y - a.y * b.x; }

VUDEVIDE3_HD inline float cuvec2f_norm(const cuvec2f& a) { return detail::norm(a); }

// a / |a|; the zero vector for a vector of zero or NaN length.
VUDEVIDE3_HD inline cuvec2f cuvec2f_normalize(const cuvec2f& a) { return detail::normalize(a); }

// The component of a along b; zero when b has zero or NaN length.
VUDEVIDE3_HD inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return detail::proj(a, b); }

// Rows [cos θ, -sin θ], [sin θ, cos θ]: turns column vectors counterclockwise,
// R·(1, 0) = (cos θ, sin θ). That is the opposite sense to
// rotmat_from_axisangle about (0, 0, 1).
VUDEVIDE3_HD inline cumat2f cumat2f_rot_from_angle(const float& angle) {
    cumat2f R;
    R.m[0] = std::cos(angle);   // M(0,0)
    R.m[1] = std::sin(angle);   // M(1,0)
    R.m[2] = -std::sin(angle);  // M(0,1)
    R.m[3] = std::cos(angle);   // M(1,1)
    return R;
}

}  // namespace didevad
