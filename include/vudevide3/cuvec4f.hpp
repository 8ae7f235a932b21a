// cuvec4f and cumat4f: 4-component float vectors and 4x4 float matrices
// (column-major), with products, the 24-term determinant and the cofactor
// inverse with its singularity threshold, for host and device code.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "vudevide3/cuvec_common.hpp"
#include "vudevide3/vudevide3.hpp"

namespace didevad {

struct cuvec4f : detail::vec_ops<cuvec4f, 4> {
    float x, y, z, w;

    __host__ __device__ cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    __host__ __device__ cuvec4f(const float& x_, const float& y_, const float& z_, const float& w_)
        : x(x_), y(y_), z(z_), w(w_) {}

   private:
    friend struct detail::vec_ops<cuvec4f, 4>;
    template <class S>
    __host__ __device__ static auto& component(S& v, const int k) {
        return k == 1 ? v.y : (k == 2 ? v.z : (k == 3 ? v.w : v.x));
    }
};

static_assert(sizeof(cuvec4f) == 4 * sizeof(float), "cuvec4f is four consecutive floats");
static_assert(std::is_standard_layout<cuvec4f>::value && std::is_trivially_copyable<cuvec4f>::value,
              "cuvec4f is copied byte for byte between host and device");
static_assert(offsetof(cuvec4f, x) == 0 && offsetof(cuvec4f, y) == 4 && offsetof(cuvec4f, z) == 8 &&
                  offsetof(cuvec4f, w) == 12,
              "cuvec4f components are x, y, z, w in that order");

namespace detail {
// The n-th (n = 0, 1, 2) of the indices 0..3 other than k, ascending.
__host__ __device__ constexpr int other_index(const int k, const int n) { return n < k ? n : n + 1; }
}  // namespace detail

// M(i,j) = m[i + 4*j]. The default matrix is the zero matrix.
struct cumat4f : detail::mat_ops<cumat4f, 4, cuvec4f> {
    float m[16];

    __host__ __device__ cumat4f() : m{} {}

    // Arguments row by row, stored column-major: M(i,j) = a(4i + j + 1).
    __host__ __device__ cumat4f(const float& a1, const float& a2, const float& a3, const float& a4, const float& a5,
                                const float& a6, const float& a7, const float& a8, const float& a9, const float& a10,
                                const float& a11, const float& a12, const float& a13, const float& a14,
                                const float& a15, const float& a16)
        : m{a1, a5, a9, a13, a2, a6, a10, a14, a3, a7, a11, a15, a4, a8, a12, a16} {}

    // Sixteen column-major floats copied verbatim; null gives the zero matrix.
    __host__ __device__ explicit cumat4f(const float* p) { detail::copy_or_zero(m, p); }

    // The full 24-term expansion: each term ((M(0,a)·M(1,b))·M(2,c))·M(3,d)
    // for a permutation (a, b, c, d) with its sign, summed from the first term
    // in this fixed order. Leaves the matrix unchanged.
    __host__ __device__ float det() {
        const auto t = [this](int a, int b, int c, int d) {
            return ((m[0 + 4 * a] * m[1 + 4 * b]) * m[2 + 4 * c]) * m[3 + 4 * d];
        };
        float s = t(3, 2, 1, 0);
        s = s - t(2, 3, 1, 0);
        s = s - t(3, 1, 2, 0);
        s = s + t(1, 3, 2, 0);
        s = s + t(2, 1, 3, 0);
        s = s - t(1, 2, 3, 0);
        s = s - t(3, 2, 0, 1);
        s = s + t(2, 3, 0, 1);
        s = s + t(3, 0, 2, 1);
        s = s - t(0, 3, 2, 1);
        s = s - t(2, 0, 3, 1);
        s = s + t(0, 2, 3, 1);
        s = s + t(3, 1, 0, 2);
        s = s - t(1, 3, 0, 2);
        s = s - t(3, 0, 1, 2);
        s = s + t(0, 3, 1, 2);
        s = s + t(1, 0, 3, 2);
        s = s - t(0, 1, 3, 2);
        s = s - t(2, 1, 0, 3);
        s = s + t(1, 2, 0, 3);
        s = s + t(2, 0, 1, 3);
        s = s - t(0, 2, 1, 3);
        s = s - t(1, 0, 2, 3);
        s = s + t(0, 1, 2, 3);
        return s;
    }

    // Adjugate times 1/det. The threshold is absolute: unless |det| > 1e-7
    // (compared in double), the matrix counts as singular and every element
    // is +inf; so is it for a NaN determinant, and for 0.01 times the
    // identity (det 1e-8). Leaves the matrix unchanged.
    __host__ __device__ cumat4f inverse() {
        const float d = det();
        const double wide = d;
        if (!(wide > 1e-7 || wide < -1e-7)) return detail::filled<cumat4f>(finf);
        return adjugate_times(1.0f / d, detail::indices<16>{});
    }

   private:
    // Cofactor of the input at row J, column I, that is the adjugate element
    // R(I,J): the 3x3 minor of the rows other than J and the columns other
    // than I, its six terms summed from the first in a fixed order, negated
    // where I + J is odd.
    template <int I, int J>
    __host__ __device__ float cofactor() const {
        constexpr int r1 = detail::other_index(J, 0), r2 = detail::other_index(J, 1), r3 = detail::other_index(J, 2);
        constexpr int p = detail::other_index(I, 0), q = detail::other_index(I, 1), r = detail::other_index(I, 2);
        const auto t = [this](int a, int b, int c) { return (m[r1 + 4 * a] * m[r2 + 4 * b]) * m[r3 + 4 * c]; };
        float s = -t(r, q, p);
        s = s + t(q, r, p);
        s = s + t(r, p, q);
        s = s - t(p, r, q);
        s = s - t(q, p, r);
        s = s + t(p, q, r);
        return (I + J) % 2 == 1 ? -s : s;
    }

    template <int... K>
    __host__ __device__ cumat4f adjugate_times(const float r, std::integer_sequence<int, K...>) const {
        cumat4f inv;
        ((inv.m[K] = cofactor<K % 4, K / 4>() * r), ...);
        return inv;
    }
};

static_assert(sizeof(cumat4f) == 16 * sizeof(float), "cumat4f is sixteen consecutive floats");
static_assert(std::is_standard_layout<cumat4f>::value && std::is_trivially_copyable<cumat4f>::value,
              "cumat4f is copied byte for byte between host and device");
static_assert(offsetof(cumat4f, m) == 0, "cumat4f holds only its elements");

// The vector functions take modifiable references (so only named, non-const
// vectors bind) but do not change their arguments.

// ((a.x·b.x + a.y·b.y) + a.z·b.z) + a.w·b.w
__host__ __device__ inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return detail::dot(a, b); }

__host__ __device__ inline float cuvec4f_norm(cuvec4f& a) { return detail::norm(a); }

// a / |a|; the zero vector for a vector of zero or NaN length.
__host__ __device__ inline cuvec4f cuvec4f_normalize(cuvec4f& a) { return detail::normalize(a); }

// The component of a along b; zero when b has zero or NaN length.
__host__ __device__ inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return detail::proj(a, b); }

}  // namespace didevad
