// cuvec4f and cumat4f: 4-component float vectors and 4x4 float matrices
// (column-major), with products, the 24-term determinant and the cofactor
// inverse with its singularity threshold, for host and device code.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "vudevide3/cuvec_common.hpp"
#include "vudevide3/config.hpp"

namespace didevad {

struct cuvec4f : detail::vec_ops<cuvec4f, 4> {
    float x, y, z, w;

    VUDEVIDE3_HD cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    VUDEVIDE3_HD cuvec4f(const float& x_, const float& y_, const float& z_, const float& w_)
        : x(x_), y(y_), z(z_), w(w_) {}

   private:
    friend struct detail::vec_ops<cuvec4f, 4>;
    template <class S>
    VUDEVIDE3_HD static auto& component(S& v, const int k) {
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
inline namespace VUDEVIDE3_LANES_ABI {

// The determinant and the inverse work on four cofactors at a time: lane I
// of a set of lanes belongs to column I of the input, so one set of lanes
// holds one column of the inverse.

// The rows of a column-major 4x4 matrix: row i holds M(i,0), ..., M(i,3).
struct rows4 {
    lanes4 row[4];
};
VUDEVIDE3_HD inline rows4 rows_of(const float (&m)[16]) {
    const lanes4 c0 = load_lanes(m), c1 = load_lanes(m + 4), c2 = load_lanes(m + 8), c3 = load_lanes(m + 12);
    const lanes4 lo01 = shuffle<0, 4, 1, 5>(c0, c1), lo23 = shuffle<0, 4, 1, 5>(c2, c3);
    const lanes4 hi01 = shuffle<2, 6, 3, 7>(c0, c1), hi23 = shuffle<2, 6, 3, 7>(c2, c3);
    return {{shuffle<0, 1, 4, 5>(lo01, lo23), shuffle<2, 3, 6, 7>(lo01, lo23), shuffle<0, 1, 4, 5>(hi01, hi23),
             shuffle<2, 3, 6, 7>(hi01, hi23)}};
}

// Row i spread over the other columns: lane I of p, q and r holds M(i,c)
// for the first, second and third column c other than I.
struct spread_row {
    lanes4 p, q, r;
};
VUDEVIDE3_HD inline spread_row spread(const lanes4& row) {
    return {shuffle<1, 0, 0, 0>(row), shuffle<2, 2, 1, 1>(row), shuffle<3, 3, 3, 2>(row)};
}

// The six products (M(r1,a)·M(r2,b))·M(r3,c) of the 3x3 minor of rows
// r1 < r2 < r3 (spread as x, y, z) and, in lane I, the columns p < q < r
// other than I, in the order they are summed: (a, b, c) = (r,q,p), (q,r,p),
// (r,p,q), (p,r,q), (q,p,r), (p,q,r).
struct minor_terms {
    lanes4 t[6];
};
VUDEVIDE3_HD inline minor_terms minor_products(const spread_row& x, const spread_row& y, const spread_row& z) {
    return {{(x.r * y.q) * z.p, (x.q * y.r) * z.p, (x.r * y.p) * z.q, (x.p * y.r) * z.q, (x.q * y.p) * z.r,
             (x.p * y.q) * z.r}};
}

// Column J of the adjugate from the minors of the rows other than J: the six
// terms with the signs of their permutations of (p, q, r), - + + - - +,
// summed from the first signed term, then negated where I + J is odd. The
// first step is t1 - t0, which is -t0 + t1 for every value that is not NaN,
// signed zeros included.
template <int J>
VUDEVIDE3_HD inline lanes4 adjugate_column(const minor_terms& m) {
    lanes4 s = m.t[1] - m.t[0];
    s = s + m.t[2];
    s = s - m.t[3];
    s = s - m.t[4];
    s = s + m.t[5];
    constexpr bool odd = J % 2 == 1;
    return flip_signs<odd, !odd, odd, !odd>(s);
}

// Term k = 6d + n of the determinant is minor term n of rows 0, 1, 2 in lane
// d, times M(3,d); it is added when the minor's sign, flipped for even d, is +.
VUDEVIDE3_HD constexpr bool det_term_added(const int k) {
    const int n = k % 6;
    return (n == 1 || n == 2 || n == 5) != ((k / 6) % 2 == 0);
}

template <int... K>
VUDEVIDE3_HD inline float det_sum(const lanes4 (&term)[6], std::integer_sequence<int, 0, K...>) {
    float s = term[0][0];
    ((s = det_term_added(K) ? s + term[K % 6][K / 6] : s - term[K % 6][K / 6]), ...);
    return s;
}

// The 24-term determinant from the minor products of rows 0, 1, 2: each
// term ((M(0,a)·M(1,b))·M(2,c))·M(3,d) is one of them times M(3,d), and the
// terms are summed from the first in the order d = 0..3, then n = 0..5.
VUDEVIDE3_HD inline float det_of(const minor_terms& m012, const lanes4& row3) {
    const lanes4 term[6] = {m012.t[0] * row3, m012.t[1] * row3, m012.t[2] * row3,
                            m012.t[3] * row3, m012.t[4] * row3, m012.t[5] * row3};
    return det_sum(term, indices<24>{});
}

}  // namespace VUDEVIDE3_LANES_ABI
}  // namespace detail

// M(i,j) = m[i + 4*j]. The default matrix is the zero matrix.
struct cumat4f : detail::mat_ops<cumat4f, 4, cuvec4f> {
    float m[16];

    VUDEVIDE3_HD cumat4f() : m{} {}

    // Arguments row by row, stored column-major: M(i,j) = a(4i + j + 1).
    VUDEVIDE3_HD cumat4f(const float& a1, const float& a2, const float& a3, const float& a4, const float& a5,
                                const float& a6, const float& a7, const float& a8, const float& a9, const float& a10,
                                const float& a11, const float& a12, const float& a13, const float& a14,
                                const float& a15, const float& a16)
        : m{a1, a5, a9, a13, a2, a6, a10, a14, a3, a7, a11, a15, a4, a8, a12, a16} {}

    // Sixteen column-major floats copied verbatim; null gives the zero matrix.
    VUDEVIDE3_HD explicit cumat4f(const float* p) { detail::copy_or_zero(m, p); }

    // The full 24-term expansion: each term ((M(0,a)·M(1,b))·M(2,c))·M(3,d)
    // for a permutation (a, b, c, d) with its sign, summed from the first term
    // in a fixed order: d = 0..3, and for each d, with p < q < r the other
    // columns, (a, b, c) = (r,q,p), (q,r,p), (r,p,q), (p,r,q), (q,p,r),
    // (p,q,r). Leaves the matrix unchanged.
    VUDEVIDE3_HD float det() const {
        const detail::rows4 a = detail::rows_of(m);
        return detail::det_of(
            detail::minor_products(detail::spread(a.row[0]), detail::spread(a.row[1]), detail::spread(a.row[2])),
            a.row[3]);
    }

    // Adjugate times 1/det. The threshold is absolute: unless |det| > 1e-7
    // (compared in double), the matrix counts as singular and every element
    // is +inf; so is it for a NaN determinant, and for 0.01 times the
    // identity (det 1e-8). Leaves the matrix unchanged.
    //
    // The determinant's products are the minors of rows 0, 1, 2 (the last
    // column of the adjugate), so they are formed once; the minors of rows
    // 0, 1 share their pair products as well.
    VUDEVIDE3_HD VUDEVIDE3_HOT_INLINE cumat4f inverse() const {
        const detail::rows4 a = detail::rows_of(m);
        const detail::spread_row s0 = detail::spread(a.row[0]), s1 = detail::spread(a.row[1]),
                                 s2 = detail::spread(a.row[2]), s3 = detail::spread(a.row[3]);
        const detail::minor_terms m012 = detail::minor_products(s0, s1, s2);
        const float d = detail::det_of(m012, a.row[3]);
        const double wide = d;
        if (!(wide > 1e-7 || wide < -1e-7)) return detail::filled<cumat4f>(finf);
        const float r = 1.0f / d;
        cumat4f inv;
        detail::store_lanes(inv.m, detail::adjugate_column<0>(detail::minor_products(s1, s2, s3)) * r);
        detail::store_lanes(inv.m + 4, detail::adjugate_column<1>(detail::minor_products(s0, s2, s3)) * r);
        detail::store_lanes(inv.m + 8, detail::adjugate_column<2>(detail::minor_products(s0, s1, s3)) * r);
        detail::store_lanes(inv.m + 12, detail::adjugate_column<3>(m012) * r);
        return inv;
    }
};

static_assert(sizeof(cumat4f) == 16 * sizeof(float), "cumat4f is sixteen consecutive floats");
static_assert(std::is_standard_layout<cumat4f>::value && std::is_trivially_copyable<cumat4f>::value,
              "cumat4f is copied byte for byte between host and device");
static_assert(offsetof(cumat4f, m) == 0, "cumat4f holds only its elements");

// ((a.x·b.x + a.y·b.y) + a.z·b.z) + a.w·b.w
VUDEVIDE3_HD inline float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b) { return detail::dot(a, b); }

VUDEVIDE3_HD inline float cuvec4f_norm(const cuvec4f& a) { return detail::norm(a); }

// a / |a|; the zero vector for a vector of zero or NaN length.
VUDEVIDE3_HD inline cuvec4f cuvec4f_normalize(const cuvec4f& a) { return detail::normalize(a); }

// The component of a along b; zero when b has zero or NaN length.
VUDEVIDE3_HD inline cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b) { return detail::proj(a, b); }

}  // namespace didevad
