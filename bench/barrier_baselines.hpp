// What the barrier-kernel benchmarks share: their inputs, the OpenMP loops
// they are measured against, and references that add floats in the order the
// kernels do, so a kernel's sum can be checked bit for bit.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

constexpr unsigned sum_n = 1u << 24;
constexpr unsigned sum_block = 256;
constexpr int mat_n = 1024;
constexpr int mat_tile = 16;

// A fixed sequence, the same on every machine (std::uniform_*_distribution
// is not), so a failed check can be reproduced.
class lcg {
   public:
    explicit lcg(std::uint64_t seed) : s_(seed) {}
    std::uint32_t next() {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(s_ >> 32);
    }

   private:
    std::uint64_t s_;
};

// Floats of both signs with 24 random bits and exponents spread over 16
// binades: most adds round away low bits, and which ones depends on what is
// added to what, so a block's sum in another order than the reference's does
// not match. (The total alone would not show it: its last bit is far above
// a block's rounding.)
inline const std::vector<float>& sum_input() {
    static const std::vector<float> v = [] {
        std::vector<float> r(sum_n);
        lcg g(1);
        for (float& x : r) {
            const std::uint32_t u = g.next();
            x = std::ldexp(float(u >> 8), -24 - int(u & 15)) * (u & 16 ? -1.0f : 1.0f);
        }
        return r;
    }();
    return v;
}

// Zeros and ones: every partial sum is an integer below 2^24, exact in any
// order, so a loop whose order is not fixed can be checked exactly.
inline const std::vector<float>& zero_one_input() {
    static const std::vector<float> v = [] {
        std::vector<float> r(sum_n);
        lcg g(6);
        for (float& x : r) x = float(g.next() >> 31);
        return r;
    }();
    return v;
}

// Small integers (-4..4) as floats: every product and partial sum of a
// 1024-term dot product stays below 2^24 in magnitude, so any order of adds,
// with or without fused multiply-adds, gives the same exact result.
inline std::vector<float> small_int_matrix(std::uint64_t seed) {
    std::vector<float> m(std::size_t(mat_n) * mat_n);
    lcg g(seed);
    for (float& x : m) x = float(int(g.next() % 9) - 4);
    return m;
}
inline const std::vector<float>& mat_a() {
    static const std::vector<float> m = small_int_matrix(2);
    return m;
}
inline const std::vector<float>& mat_b() {
    static const std::vector<float> m = small_int_matrix(3);
    return m;
}

// ---- references: the kernels' order of adds ----

// One block's shared-memory tree: s[t] += s[t + half], half from block/2 down.
inline float tree_block(float* s, unsigned block) {
    for (unsigned half = block / 2; half > 0; half >>= 1)
        for (unsigned t = 0; t < half; ++t) s[t] += s[t + half];
    return s[0];
}

// One warp's __shfl_down_sync tree as lane 0 sees it: every lane adds the
// value `off` lanes up, read before anyone's add of this step (ascending
// lanes read only lanes not yet updated).
inline float warp_tree(float* v) {
    for (unsigned off = 16; off > 0; off /= 2)
        for (unsigned l = 0; l + off < 32; ++l) v[l] += v[l + off];
    return v[0];
}

// A block of warps: each warp's tree, the warp sums (zeros past them) through
// warp 0's tree.
inline float warp_block(float* s, unsigned block) {
    float sums[32] = {};
    for (unsigned w = 0; w < block / 32; ++w) sums[w] = warp_tree(s + 32 * w);
    return warp_tree(sums);
}

using block_fn = float (*)(float*, unsigned);

// One pass of a block function over blocks of `block` values (zeros past the
// end): one partial per block.
inline std::vector<float> block_partials(const std::vector<float>& v, unsigned block, block_fn per_block) {
    std::vector<float> s(block), partial((v.size() + block - 1) / block);
    for (std::size_t b = 0; b < partial.size(); ++b) {
        for (unsigned t = 0; t < block; ++t) {
            const std::size_t i = b * block + t;
            s[t] = i < v.size() ? v[i] : 0.0f;
        }
        partial[b] = per_block(s.data(), block);
    }
    return partial;
}

// Passes until one value is left, each pass's partials the next one's input.
inline float block_passes(std::vector<float> v, unsigned block, block_fn per_block) {
    while (v.size() > 1) v = block_partials(v, block, per_block);
    return v[0];
}

// What the kernels' first pass and whole sum must give, bit for bit.
struct sum_reference {
    std::vector<float> first_pass;
    float total;
};
inline sum_reference make_sum_reference(block_fn per_block) {
    sum_reference r{block_partials(sum_input(), sum_block, per_block), 0.0f};
    r.total = block_passes(r.first_pass, sum_block, per_block);
    return r;
}
inline const sum_reference& tree_sum_reference() {
    static const sum_reference r = make_sum_reference(tree_block);
    return r;
}
inline const sum_reference& warp_sum_reference() {
    static const sum_reference r = make_sum_reference(warp_block);
    return r;
}

// a × b, the dot products in double: exact for small_int_matrix inputs and
// computed independently of the kernel and the blocked loop it checks.
inline const std::vector<float>& mat_reference() {
    static const std::vector<float> c = [] {
        const std::vector<float>&a = mat_a(), &b = mat_b();
        std::vector<float> r(a.size());
#pragma omp parallel for schedule(static)
        for (int i = 0; i < mat_n; ++i)
            for (int j = 0; j < mat_n; ++j) {
                double s = 0;
                for (int k = 0; k < mat_n; ++k) s += double(a[std::size_t(i) * mat_n + k]) * b[std::size_t(k) * mat_n + j];
                r[std::size_t(i) * mat_n + j] = float(s);
            }
        return r;
    }();
    return c;
}

// ---- OpenMP baselines, on the full team (the default: no num_threads) ----

inline float omp_sum(const float* p, unsigned n) {
    float s = 0;
#pragma omp parallel for reduction(+ : s) schedule(static)
    for (unsigned i = 0; i < n; ++i) s += p[i];
    return s;
}

// c = a × b for n×n row-major matrices (n a multiple of the blocks): rows in
// bands per thread, k and j blocked so the b block and c rows stay in cache,
// the innermost loop a vector loop over j.
inline void omp_matmul(const float* a, const float* b, float* c, int n) {
    constexpr int rows = 16, kblk = 128, jblk = 256;
#pragma omp parallel for schedule(static)
    for (int i0 = 0; i0 < n; i0 += rows) {
        std::fill(c + std::size_t(i0) * n, c + std::size_t(i0 + rows) * n, 0.0f);
        for (int j0 = 0; j0 < n; j0 += jblk)
            for (int k0 = 0; k0 < n; k0 += kblk)
                for (int i = i0; i < i0 + rows; ++i) {
                    float* ci = c + std::size_t(i) * n + j0;
                    for (int k = k0; k < k0 + kblk; ++k) {
                        const float aik = a[std::size_t(i) * n + k];
                        const float* bk = b + std::size_t(k) * n + j0;
#pragma omp simd
                        for (int j = 0; j < jblk; ++j) ci[j] += aik * bk[j];
                    }
                }
    }
}

// The team the next parallel region gets, seen from inside it.
inline int omp_team() {
    int team = 1;
#pragma omp parallel
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    return team;
}

// ---- what the benchmarks share ----

// `ok`: the result before timing matched its reference; a case whose result
// did not is marked and not timed.
inline bool checked(benchmark::State& st, bool ok) {
    if (!ok) st.SkipWithError("wrong result: not timed");
    return ok;
}

inline void count_flops(benchmark::State& st) {
    st.counters["flops"] =
        benchmark::Counter(2.0 * mat_n * mat_n * mat_n, benchmark::Counter::kIsIterationInvariantRate);
}

inline void BM_sum_omp(benchmark::State& st) {
    const std::vector<float>& in = sum_input();
    // The reduction's order depends on the team, so its rounding has no
    // fixed answer; on zeros and ones it has one, and any lost or repeated
    // element shows.
    const std::vector<float>& ones = zero_one_input();
    if (!checked(st, omp_sum(ones.data(), sum_n) == float(std::count(ones.begin(), ones.end(), 1.0f)))) return;
    for (auto _ : st) benchmark::DoNotOptimize(omp_sum(in.data(), sum_n));
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 4);
    st.counters["team"] = omp_team();
}

inline void BM_matmul_omp(benchmark::State& st) {
    std::vector<float> c(std::size_t(mat_n) * mat_n);
    omp_matmul(mat_a().data(), mat_b().data(), c.data(), mat_n);
    if (!checked(st, c == mat_reference())) return;
    for (auto _ : st) {
        omp_matmul(mat_a().data(), mat_b().data(), c.data(), mat_n);
        benchmark::ClobberMemory();
    }
    count_flops(st);
    st.counters["team"] = omp_team();
}

}  // namespace bench
