// What the 2-, 3- and 4-dimensional vector and matrix families share: the
// element access rules (a bad index selects element 0), the elementwise and
// scalar operators, the products, and the vector functions whose rule only
// depends on the number of components. Each family's header adds its own
// types, determinant, inverse and special functions.
//
// Summation order is part of the result: every sum here is accumulated left
// to right starting from its first term, and every product is formed in the
// order written, so results are reproducible bit for bit on the host (the
// device may fuse a multiply and the following add).
#pragma once

#include <cmath>
#include <type_traits>
#include <utility>

#include "vudevide3/config.hpp"

namespace didevad {
namespace detail {

// Marks the vector and matrix types so the shared free operators below apply
// to them and to nothing else in the namespace.
struct small_vector_tag {};
struct small_matrix_tag {};

template <class T>
constexpr bool is_small_vector = std::is_base_of<small_vector_tag, T>::value;
template <class T>
constexpr bool is_small_matrix = std::is_base_of<small_matrix_tag, T>::value;
template <class T>
constexpr bool is_small_value = is_small_vector<T> || is_small_matrix<T>;

template <int N>
using indices = std::make_integer_sequence<int, N>;

// k itself when 0 <= k < n, otherwise 0: a bad index selects element 0.
VUDEVIDE3_HD constexpr int index_or_zero(const long long k, const int n) { return k >= 0 && k < n ? int(k) : 0; }

// Flat column-major index of row i, column j of an n x n matrix, formed in
// 64 bits so that no pair of ints overflows (and wraps back into range).
VUDEVIDE3_HD constexpr long long flat_index(const int i, const int j, const int n) {
    return static_cast<long long>(n) * j + i;
}

// term(0) + term(1) + ... + term(N-1), accumulated left to right from the
// first term (not from 0, which would turn a lone -0 into +0).
template <class F, int... K>
VUDEVIDE3_HD inline float sum_in_order(F term, std::integer_sequence<int, 0, K...>) {
    float s = term(0);
    ((s = s + term(K)), ...);
    return s;
}
template <int N, class F>
VUDEVIDE3_HD inline float sum_in_order(F term) {
    return sum_in_order(term, indices<N>{});
}

// ---- building values element by element ----

template <class V, class F, int... K>
VUDEVIDE3_HD inline V build_vector(F f, std::integer_sequence<int, K...>) {
    return V(f(K)...);
}

template <class M, class F, int... K>
VUDEVIDE3_HD inline M build_matrix(F f, std::integer_sequence<int, K...>) {
    M r;
    ((r.m[K] = f(K)), ...);  // flat order
    return r;
}

// The value whose element k is f(k), in flat order.
template <class T, class F>
VUDEVIDE3_HD inline T build(F f) {
    if constexpr (is_small_vector<T>) {
        return build_vector<T>(f, indices<T::dimension>{});
    } else {
        return build_matrix<T>(f, indices<T::count>{});
    }
}

template <class T>
VUDEVIDE3_HD inline float element(const T& a, const int k) {
    if constexpr (is_small_vector<T>) {
        return a[k];
    } else {
        return a.m[k];
    }
}

// Every element set to `value` (the inverse of a singular matrix is all +inf).
template <class T>
VUDEVIDE3_HD inline T filled(const float value) {
    return build<T>([value](int) { return value; });
}

// For the hot matrix functions whose size stops the compiler's inlining
// heuristics: the call and the copies through memory would cost more than a
// small matrix operation.
#if defined(__CUDACC__)
#define VUDEVIDE3_HOT_INLINE VUDEVIDE3_FORCEINLINE
#elif defined(__GNUC__) || defined(__clang__)
#define VUDEVIDE3_HOT_INLINE inline __attribute__((always_inline))
#else
#define VUDEVIDE3_HOT_INLINE inline
#endif

// ---- four float lanes computed together ----
//
// Where the host compiler has vector extensions the lanes are one SIMD
// register and each operation below is one instruction; in device code they
// are a plain array, computed lane by lane. Either way every lane goes through
// the same IEEE single-precision operation, so a formula written on lanes
// gives, lane by lane, the bits of the same formula written on floats.
//
// Defining VUDEVIDE3_PORTABLE_LANES selects the plain arrays on the host as
// well, so the device code's way can be run and checked there. The two kinds
// live in different inline namespaces: translation units built either way
// can be linked together without mixing their helpers.
#if !defined(__CUDA_ARCH__) && !defined(VUDEVIDE3_PORTABLE_LANES) && \
    (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12))
#define VUDEVIDE3_SIMD_LANES 1
#else
#define VUDEVIDE3_SIMD_LANES 0
#endif

#if VUDEVIDE3_SIMD_LANES
#define VUDEVIDE3_LANES_ABI simd_lanes
#else
#define VUDEVIDE3_LANES_ABI array_lanes
#endif

inline namespace VUDEVIDE3_LANES_ABI {

struct lanes4 {
#if VUDEVIDE3_SIMD_LANES
    typedef float native __attribute__((vector_size(16)));
    typedef unsigned bits __attribute__((vector_size(16)));
    native v;
#else
    float v[4];
#endif
    VUDEVIDE3_HD float operator[](const int k) const { return v[k]; }
};

// p[0..3] into the lanes (one vector load), and back.
VUDEVIDE3_HD inline lanes4 load_lanes(const float* p) {
#if VUDEVIDE3_SIMD_LANES
    lanes4 r;
    __builtin_memcpy(&r.v, p, sizeof r.v);
    return r;
#else
    return {{p[0], p[1], p[2], p[3]}};
#endif
}

VUDEVIDE3_HD inline void store_lanes(float* p, const lanes4& a) {
#if VUDEVIDE3_SIMD_LANES
    __builtin_memcpy(p, &a.v, sizeof a.v);
#else
    for (int k = 0; k < 4; ++k) p[k] = a.v[k];
#endif
}

VUDEVIDE3_HD inline lanes4 operator+(const lanes4& a, const lanes4& b) {
#if VUDEVIDE3_SIMD_LANES
    return {a.v + b.v};
#else
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
#endif
}

VUDEVIDE3_HD inline lanes4 operator-(const lanes4& a, const lanes4& b) {
#if VUDEVIDE3_SIMD_LANES
    return {a.v - b.v};
#else
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
#endif
}

VUDEVIDE3_HD inline lanes4 operator*(const lanes4& a, const lanes4& b) {
#if VUDEVIDE3_SIMD_LANES
    return {a.v * b.v};
#else
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
#endif
}

// Every lane times the same s.
VUDEVIDE3_HD inline lanes4 operator*(const lanes4& a, const float s) {
#if VUDEVIDE3_SIMD_LANES
    return {a.v * s};
#else
    return {{a.v[0] * s, a.v[1] * s, a.v[2] * s, a.v[3] * s}};
#endif
}

// The sign of each lane whose flag is set flipped: exactly -x, signed zeros
// included.
template <bool F0, bool F1, bool F2, bool F3>
VUDEVIDE3_HD inline lanes4 flip_signs(const lanes4& a) {
#if VUDEVIDE3_SIMD_LANES
    constexpr unsigned s = 0x80000000u;
    return {(lanes4::native)((lanes4::bits)a.v ^ lanes4::bits{F0 ? s : 0u, F1 ? s : 0u, F2 ? s : 0u, F3 ? s : 0u})};
#else
    return {{F0 ? -a.v[0] : a.v[0], F1 ? -a.v[1] : a.v[1], F2 ? -a.v[2] : a.v[2], F3 ? -a.v[3] : a.v[3]}};
#endif
}

// Lane k of the result is lane Kk of the pair (a, b): 0..3 pick from a,
// 4..7 from b.
template <int K0, int K1, int K2, int K3>
VUDEVIDE3_HD inline lanes4 shuffle(const lanes4& a, const lanes4& b) {
#if VUDEVIDE3_SIMD_LANES
    return {__builtin_shufflevector(a.v, b.v, K0, K1, K2, K3)};
#else
    const float ab[8] = {a.v[0], a.v[1], a.v[2], a.v[3], b.v[0], b.v[1], b.v[2], b.v[3]};
    return {{ab[K0], ab[K1], ab[K2], ab[K3]}};
#endif
}

template <int K0, int K1, int K2, int K3>
VUDEVIDE3_HD inline lanes4 shuffle(const lanes4& a) {
    return shuffle<K0, K1, K2, K3>(a, a);
}

}  // namespace VUDEVIDE3_LANES_ABI

// ---- the vector operations every size has ----

template <class V, int N>
struct vec_ops : small_vector_tag {
    static constexpr int dimension = N;

    // Component i; any index outside 0..N-1 selects x.
    VUDEVIDE3_HD float& operator[](const int& i) { return V::component(self(), index_or_zero(i, N)); }
    VUDEVIDE3_HD const float& operator[](const int& i) const {
        return V::component(self(), index_or_zero(i, N));
    }

    // Elementwise: the products and quotients are per component, not dot or
    // cross products.
    VUDEVIDE3_HD V operator+(const V& b) const {
        return build<V>([&](int k) { return (*this)[k] + b[k]; });
    }
    VUDEVIDE3_HD V operator-(const V& b) const {
        return build<V>([&](int k) { return (*this)[k] - b[k]; });
    }
    VUDEVIDE3_HD V operator*(const V& b) const {
        return build<V>([&](int k) { return (*this)[k] * b[k]; });
    }
    VUDEVIDE3_HD V operator/(const V& b) const {
        return build<V>([&](int k) { return (*this)[k] / b[k]; });
    }

    // The right-hand value is read in full before this one changes, so an
    // operand that aliases this vector (v *= v.x) acts with its entry value.
    VUDEVIDE3_HD V& operator+=(const V& b) { return self() = self() + b; }
    VUDEVIDE3_HD V& operator-=(const V& b) { return self() = self() - b; }
    VUDEVIDE3_HD V& operator*=(const float& s) { return self() = self() * s; }
    VUDEVIDE3_HD V& operator/=(const float& s) { return self() = self() / s; }

   private:
    VUDEVIDE3_HD V& self() { return static_cast<V&>(*this); }
    VUDEVIDE3_HD const V& self() const { return static_cast<const V&>(*this); }
};

// ---- the matrix operations every size has ----

// M stores N*N floats `m` in column-major order: M(i,j) = m[i + N*j].
// Vec is the vector type of the same size.
template <class M, int N, class Vec>
struct mat_ops : small_matrix_tag {
    static constexpr int dimension = N;
    static constexpr int count = N * N;
    using vector_type = Vec;

    // Flat index k; any k outside 0..count-1 selects m[0].
    VUDEVIDE3_HD float& operator[](const int& k) { return self().m[index_or_zero(k, count)]; }
    VUDEVIDE3_HD const float& operator[](const int& k) const { return self().m[index_or_zero(k, count)]; }

    // Row i, column j: only the flat index N*j + i is checked, so (N, 0)
    // reaches M(0,1) and (-1, 1) reaches M(N-1,0).
    VUDEVIDE3_HD float& operator()(const int& i, const int& j) {
        return self().m[index_or_zero(flat_index(i, j, N), count)];
    }
    VUDEVIDE3_HD const float& operator()(const int& i, const int& j) const {
        return self().m[index_or_zero(flat_index(i, j, N), count)];
    }
    VUDEVIDE3_HD float& at(const int& i, const int& j) { return (*this)(i, j); }
    VUDEVIDE3_HD const float& at(const int& i, const int& j) const { return (*this)(i, j); }

    VUDEVIDE3_HD float* data() { return self().m; }
    VUDEVIDE3_HD const float* data() const { return self().m; }

    VUDEVIDE3_HD M operator+(const M& b) const {
        return build<M>([&](int k) { return self().m[k] + b.m[k]; });
    }
    VUDEVIDE3_HD M operator-(const M& b) const {
        return build<M>([&](int k) { return self().m[k] - b.m[k]; });
    }

    // C(i,j) = ((A(i,0)·B(0,j) + A(i,1)·B(1,j)) + ...) + A(i,N-1)·B(N-1,j).
    VUDEVIDE3_HD M operator*(const M& b) const {
        const float* a = self().m;
        return build<M>([&](int k) {
            const int i = k % N, j = k / N;
            return sum_in_order<N>([&](int p) { return a[i + N * p] * b.m[p + N * j]; });
        });
    }

    // Both operands are read in full before this matrix changes: m *= m
    // leaves the square of m in m.
    VUDEVIDE3_HD M& operator+=(const M& b) { return self() = self() + b; }
    VUDEVIDE3_HD M& operator-=(const M& b) { return self() = self() - b; }
    VUDEVIDE3_HD M& operator*=(const M& b) { return self() = self() * b; }
    VUDEVIDE3_HD M& operator*=(const float& s) { return self() = self() * s; }
    VUDEVIDE3_HD M& operator/=(const float& s) { return self() = self() / s; }

    VUDEVIDE3_HD M transpose() const {
        return build<M>([&](int k) { return self().m[k / N + N * (k % N)]; });
    }

   private:
    VUDEVIDE3_HD M& self() { return static_cast<M&>(*this); }
    VUDEVIDE3_HD const M& self() const { return static_cast<const M&>(*this); }
};

// The pointer constructors copy `count` column-major floats verbatim; a null
// pointer gives the zero matrix instead of a read through null.
template <int Count>
VUDEVIDE3_HD inline void copy_or_zero(float (&m)[Count], const float* p) {
    for (int k = 0; k < Count; ++k) m[k] = p != nullptr ? p[k] : 0.0f;
}

// ---- vector functions whose rule only depends on the size ----

// ((a.x·b.x + a.y·b.y) + a.z·b.z) + ...
template <class V>
VUDEVIDE3_HD inline float dot(const V& a, const V& b) {
    return sum_in_order<V::dimension>([&](int k) { return a[k] * b[k]; });
}

// The correctly rounded square root of dot(a, a). Components beyond about
// 1.8e19 overflow the sum (norm +inf) and ones below about 1e-19 underflow
// it, as the plain formula does.
template <class V>
VUDEVIDE3_HD inline float norm(const V& a) {
    return std::sqrt(dot(a, a));
}

// a divided by its norm, component by component (true divisions); the zero
// vector when the norm is 0 or NaN.
template <class V>
VUDEVIDE3_HD inline V normalize(const V& a) {
    const float n = norm(a);
    if (!(n > 0.0f)) return V();
    return build<V>([&](int k) { return a[k] / n; });
}

// The component of a along the direction of b: u·dot(a, u) with u the
// normalized b; zero when b has zero or NaN length.
template <class V>
VUDEVIDE3_HD inline V proj(const V& a, const V& b) {
    const V u = normalize(b);
    const float d = dot(a, u);
    return build<V>([&](int k) { return u[k] * d; });
}

}  // namespace detail

// ---- free operators of every vector and matrix type ----

template <class T, std::enable_if_t<detail::is_small_value<T>, int> = 0>
VUDEVIDE3_HD inline T operator*(const T& a, const float& s) {
    const float t = s;
    return detail::build<T>([&](int k) { return detail::element(a, k) * t; });
}

template <class T, std::enable_if_t<detail::is_small_value<T>, int> = 0>
VUDEVIDE3_HD inline T operator*(const float& s, const T& a) {
    const float t = s;
    return detail::build<T>([&](int k) { return t * detail::element(a, k); });
}

// A true division per element, not a multiplication by 1/s.
template <class T, std::enable_if_t<detail::is_small_value<T>, int> = 0>
VUDEVIDE3_HD inline T operator/(const T& a, const float& s) {
    const float t = s;
    return detail::build<T>([&](int k) { return detail::element(a, k) / t; });
}

// Sign flips: -(+0) is -0.
template <class T, std::enable_if_t<detail::is_small_value<T>, int> = 0>
VUDEVIDE3_HD inline T operator-(const T& a) {
    return detail::build<T>([&](int k) { return -detail::element(a, k); });
}

// Vectors only: s divided by each component. Matrices have no s / M.
template <class V, std::enable_if_t<detail::is_small_vector<V>, int> = 0>
VUDEVIDE3_HD inline V operator/(const float& s, const V& a) {
    const float t = s;
    return detail::build<V>([&](int k) { return t / a[k]; });
}

// Column product M·v: r_i = (M(i,0)·v_0 + M(i,1)·v_1) + ...
template <class M, std::enable_if_t<detail::is_small_matrix<M>, int> = 0>
VUDEVIDE3_HD inline typename M::vector_type operator*(const M& a, const typename M::vector_type& v) {
    constexpr int n = M::dimension;
    return detail::build<typename M::vector_type>(
        [&](int i) { return detail::sum_in_order<n>([&](int j) { return a.m[i + n * j] * v[j]; }); });
}

// Row product v·M: r_j = (v_0·M(0,j) + v_1·M(1,j)) + ..., the transpose of M
// times v.
template <class M, std::enable_if_t<detail::is_small_matrix<M>, int> = 0>
VUDEVIDE3_HD inline typename M::vector_type operator*(const typename M::vector_type& v, const M& a) {
    constexpr int n = M::dimension;
    return detail::build<typename M::vector_type>(
        [&](int j) { return detail::sum_in_order<n>([&](int i) { return v[i] * a.m[i + n * j]; }); });
}

}  // namespace didevad
