// cuvec3f and cumat3f: 3-component float vectors and 3x3 float matrices
// (column-major), with products, determinant, inverse, cross product, the
// Hodge dual and the axis-angle rotation, for host and device code.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "vudevide3/cuvec_common.hpp"
#include "vudevide3/config.hpp"

namespace didevad {

struct cuvec3f : detail::vec_ops<cuvec3f, 3> {
    float x, y, z;

    VUDEVIDE3_HD cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    VUDEVIDE3_HD cuvec3f(const float& x_, const float& y_, const float& z_) : x(x_), y(y_), z(z_) {}

   private:
    friend struct detail::vec_ops<cuvec3f, 3>;
    template <class S>
    VUDEVIDE3_HD static auto& component(S& v, const int k) {
        return k == 1 ? v.y : (k == 2 ? v.z : v.x);
    }
};

static_assert(sizeof(cuvec3f) == 3 * sizeof(float), "cuvec3f is three consecutive floats");
static_assert(std::is_standard_layout<cuvec3f>::value && std::is_trivially_copyable<cuvec3f>::value,
              "cuvec3f is copied byte for byte between host and device");
static_assert(offsetof(cuvec3f, x) == 0 && offsetof(cuvec3f, y) == 4 && offsetof(cuvec3f, z) == 8,
              "cuvec3f components are x, y, z in that order");

// M(i,j) = m[i + 3*j]. The default matrix is the zero matrix.
struct cumat3f : detail::mat_ops<cumat3f, 3, cuvec3f> {
    float m[9];

    VUDEVIDE3_HD cumat3f() : m{} {}

    // Arguments row by row, stored column-major: cumat3f(1, ..., 9) has
    // M(0,1) = 2 and data() reading 1, 4, 7, 2, 5, 8, 3, 6, 9.
    VUDEVIDE3_HD cumat3f(const float& a1, const float& a2, const float& a3, const float& a4, const float& a5,
                                const float& a6, const float& a7, const float& a8, const float& a9)
        : m{a1, a4, a7, a2, a5, a8, a3, a6, a9} {}

    // Nine column-major floats copied verbatim (so the transpose of the
    // row-by-row constructor on the same list); null gives the zero matrix.
    VUDEVIDE3_HD explicit cumat3f(const float* p) { detail::copy_or_zero(m, p); }

    // Rule of Sarrus, accumulated from 0 in a fixed order. Leaves the matrix
    // unchanged.
    VUDEVIDE3_HD float det() const {
        const auto a = [this](int i, int j) { return m[i + 3 * j]; };
        float d = 0.0f;
        d = d + (a(0, 0) * a(1, 1)) * a(2, 2);
        d = d + (a(0, 1) * a(1, 2)) * a(2, 0);
        d = d + (a(0, 2) * a(1, 0)) * a(2, 1);
        d = d - (a(1, 1) * a(2, 0)) * a(0, 2);
        d = d - (a(1, 2) * a(2, 1)) * a(0, 0);
        d = d - (a(1, 0) * a(2, 2)) * a(0, 1);
        return d;
    }

    // Adjugate times 1/det. Only an exactly zero determinant counts as
    // singular (every element +inf); a NaN determinant gives all NaN. Below
    // |det| of about 3e-39 the reciprocal is +-inf, so elements become
    // infinite (NaN where the cofactor is 0). Leaves the matrix unchanged.
    VUDEVIDE3_HD cumat3f inverse() const {
        const float d = det();
        if (d == 0.0f) return detail::filled<cumat3f>(finf);
        const float r = 1.0f / d;
        const auto a = [this](int i, int j) { return m[i + 3 * j]; };
        // The minor with rows r1 < r2 and columns c1 < c2.
        const auto minor = [&](int r1, int r2, int c1, int c2) {
            return a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        };
        cumat3f inv;
        inv.m[0] = minor(1, 2, 1, 2) * r;   // R(0,0)
        inv.m[1] = -minor(1, 2, 0, 2) * r;  // R(1,0)
        inv.m[2] = minor(1, 2, 0, 1) * r;   // R(2,0)
        inv.m[3] = -minor(0, 2, 1, 2) * r;  // R(0,1)
        inv.m[4] = minor(0, 2, 0, 2) * r;   // R(1,1)
        inv.m[5] = -minor(0, 2, 0, 1) * r;  // R(2,1)
        inv.m[6] = minor(0, 1, 1, 2) * r;   // R(0,2)
        inv.m[7] = -minor(0, 1, 0, 2) * r;  // R(1,2)
        inv.m[8] = minor(0, 1, 0, 1) * r;   // R(2,2)
        return inv;
    }
};

static_assert(sizeof(cumat3f) == 9 * sizeof(float), "cumat3f is nine consecutive floats");
static_assert(std::is_standard_layout<cumat3f>::value && std::is_trivially_copyable<cumat3f>::value,
              "cumat3f is copied byte for byte between host and device");
static_assert(offsetof(cumat3f, m) == 0, "cumat3f holds only its elements");

// (a.x·b.x + a.y·b.y) + a.z·b.z
VUDEVIDE3_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return detail::dot(a, b); }

// Right-handed: cross((1,0,0), (0,1,0)) = (0,0,1).
VUDEVIDE3_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

VUDEVIDE3_HD inline float cuvec3f_norm(const cuvec3f& a) { return detail::norm(a); }

// a / |a|; the zero vector for a vector of zero or NaN length.
VUDEVIDE3_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& a) { return detail::normalize(a); }

// The component of a along b; zero when b has zero or NaN length.
VUDEVIDE3_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) { return detail::proj(a, b); }

// The antisymmetric matrix M(i,j) = eps_ijk v_k: rows [0, z, -y], [-z, 0, x],
// [y, -x, 0]. M·w is cross(w, v), the negative of the usual cross-product
// matrix of v.
VUDEVIDE3_HD inline cumat3f hodge_dual(const cuvec3f& v) {
    return cumat3f(0.0f, v.z, -v.y,  //
                   -v.z, 0.0f, v.x,  //
                   v.y, -v.x, 0.0f);
}

// v_k = ½·Σ eps_ijk M(i,j), the dual of the antisymmetric part of M; the
// differences are taken before halving. Inverts hodge_dual(v) (while
// 2·|v_k| stays finite).
VUDEVIDE3_HD inline cuvec3f hodge_dual(const cumat3f& M) {
    return cuvec3f((M(1, 2) - M(2, 1)) * 0.5f, (M(2, 0) - M(0, 2)) * 0.5f, (M(0, 1) - M(1, 0)) * 0.5f);
}

VUDEVIDE3_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

VUDEVIDE3_HD inline cumat3f cumat3f_eye() {
    cumat3f e;
    e.m[0] = e.m[4] = e.m[8] = 1.0f;
    return e;
}

// R = I + sin θ·K + (1 - cos θ)·K² with K = hodge_dual(axis / |axis|), built
// in that fixed sequence of steps. Because K is the negative cross-product
// matrix, R·v turns v about the axis by -θ (right-hand rule) and v·R by +θ.
// An axis of zero or NaN length gives the identity.
VUDEVIDE3_HD inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
    cumat3f R = cumat3f_zeros();
    cumat3f K = hodge_dual(cuvec3f_normalize(axis));
    R += K * std::sin(angle);
    K = K * K;
    R -= K * std::cos(angle);
    R += (K + cumat3f_eye());
    return R;
}

}  // namespace didevad
