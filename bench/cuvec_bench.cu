// Cost of the small matrix operations beside plain scalar loops on float
// arrays computing the same results: the triple-loop product, Gauss-Jordan
// inversion, the closed-form rotation. Each case runs over a batch of inputs
// per iteration; "per_op" is the time of one operation, and the ratio
// reporter prints each case's time over its baseline's at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/cuvec3f.hpp"
#include "vudevide3/cuvec4f.hpp"

namespace {

using didevad::cumat3f;
using didevad::cumat4f;
using didevad::cuvec3f;

constexpr int batch = 256;

// Deterministic diagonally dominant inputs (never singular).
std::vector<float> inputs(int per_item, float diagonal, std::uint32_t seed) {
    std::vector<float> v(std::size_t(batch) * std::size_t(per_item));
    std::uint32_t s = seed;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = float(int(s >> 8) - (1 << 23)) / float(1 << 23);
    }
    const int n = per_item == 16 ? 4 : (per_item == 9 ? 3 : 0);
    for (int b = 0; b < batch && n > 0; ++b)
        for (int k = 0; k < n; ++k) v[std::size_t(b) * per_item + k * (n + 1)] += diagonal;
    return v;
}

void per_op(benchmark::State& st) {
    st.counters["per_op"] =
        benchmark::Counter(batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- plain scalar baselines, column-major float arrays ----

void plain_product4(const float* a, const float* b, float* c) {
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float s = a[i] * b[4 * j];
            for (int p = 1; p < 4; ++p) s = s + a[i + 4 * p] * b[p + 4 * j];
            c[i + 4 * j] = s;
        }
}

// Gauss-Jordan elimination with partial pivoting on [M | I], the classical
// plain-loop inverse (all +inf for a singular matrix, as the library's).
template <int N>
void plain_inverse(const float* m, float* out) {
    float a[N][2 * N];
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) a[i][j] = m[i + N * j], a[i][N + j] = i == j ? 1.0f : 0.0f;
    for (int c = 0; c < N; ++c) {
        int p = c;
        for (int i = c + 1; i < N; ++i)
            if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
        if (a[p][c] == 0.0f) {
            for (int k = 0; k < N * N; ++k) out[k] = INFINITY;
            return;
        }
        for (int j = 0; j < 2 * N; ++j) std::swap(a[c][j], a[p][j]);
        const float r = 1.0f / a[c][c];
        for (int j = 0; j < 2 * N; ++j) a[c][j] = a[c][j] * r;
        for (int i = 0; i < N; ++i) {
            if (i == c) continue;
            const float f = a[i][c];
            for (int j = 0; j < 2 * N; ++j) a[i][j] = a[i][j] - f * a[c][j];
        }
    }
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) out[i + N * j] = a[i][N + j];
}

// The closed form I + s·K + (1 - c)·K² for the normalized axis.
void plain_rotation(const float* axis, float angle, float* out) {
    const float n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    float x = 0, y = 0, z = 0;
    if (n > 0.0f) x = axis[0] / n, y = axis[1] / n, z = axis[2] / n;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float rows[9] = {c + t * x * x,     t * x * y + s * z, t * x * z - s * y,  //
                           t * x * y - s * z, c + t * y * y,     t * y * z + s * x,  //
                           t * x * z + s * y, t * y * z - s * x, c + t * z * z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i + 3 * j] = rows[3 * i + j];
}

// ---- cases ----

void BM_mat4_product(benchmark::State& st) {
    const std::vector<float> a = inputs(16, 0.0f, 1), b = inputs(16, 0.0f, 2);
    std::vector<cumat4f> out(batch);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) out[k] = cumat4f(&a[16 * k]) * cumat4f(&b[16 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_mat4_product);

void BM_mat4_product_plain(benchmark::State& st) {
    const std::vector<float> a = inputs(16, 0.0f, 1), b = inputs(16, 0.0f, 2);
    std::vector<float> out(std::size_t(batch) * 16);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) plain_product4(&a[16 * k], &b[16 * k], &out[16 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_mat4_product_plain);

void BM_mat4_inverse(benchmark::State& st) {
    const std::vector<float> a = inputs(16, 4.0f, 3);
    std::vector<cumat4f> out(batch);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) {
            cumat4f m(&a[16 * k]);
            out[k] = m.inverse();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_mat4_inverse);

void BM_mat4_inverse_plain(benchmark::State& st) {
    const std::vector<float> a = inputs(16, 4.0f, 3);
    std::vector<float> out(std::size_t(batch) * 16);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) plain_inverse<4>(&a[16 * k], &out[16 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_mat4_inverse_plain);

void BM_mat3_inverse(benchmark::State& st) {
    const std::vector<float> a = inputs(9, 3.0f, 4);
    std::vector<cumat3f> out(batch);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) {
            cumat3f m(&a[9 * k]);
            out[k] = m.inverse();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_mat3_inverse);

void BM_mat3_inverse_plain(benchmark::State& st) {
    const std::vector<float> a = inputs(9, 3.0f, 4);
    std::vector<float> out(std::size_t(batch) * 9);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) plain_inverse<3>(&a[9 * k], &out[9 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_mat3_inverse_plain);

void BM_rotation(benchmark::State& st) {
    const std::vector<float> a = inputs(4, 0.0f, 5);  // axis x, y, z and the angle
    std::vector<cumat3f> out(batch);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k)
            out[k] = didevad::rotmat_from_axisangle(cuvec3f(a[4 * k], a[4 * k + 1], a[4 * k + 2]), 3.0f * a[4 * k + 3]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_rotation);

void BM_rotation_plain(benchmark::State& st) {
    const std::vector<float> a = inputs(4, 0.0f, 5);
    std::vector<float> out(std::size_t(batch) * 9);
    for (auto _ : st) {
        for (int k = 0; k < batch; ++k) plain_rotation(&a[4 * k], 3.0f * a[4 * k + 3], &out[9 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_op(st);
}
BENCHMARK(BM_rotation_plain);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_with_ratios(argc, argv,
                                  {{"BM_mat4_product", "BM_mat4_product_plain"},
                                   {"BM_mat4_inverse", "BM_mat4_inverse_plain"},
                                   {"BM_mat3_inverse", "BM_mat3_inverse_plain"},
                                   {"BM_rotation", "BM_rotation_plain"}});
}
