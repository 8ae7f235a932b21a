// The buffer operations on 25,000,000 floats, each beside a plain serial
// loop that computes the same values and a parallel memory-bandwidth bound
// (an OpenMP loop that only streams the same bytes), measured in the same
// run. The fills use the self-check's grid, 256 blocks of 512 threads; the
// reductions choose theirs from the count. Ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/kelcu_random.hpp"
#include "vudevide3/kelcuarray_dops.hpp"


namespace {

namespace dd = didevad;

constexpr int n = 25000000;
constexpr int blocks = dd::kelcu_defnblocks, threads = dd::kelcu_defnthreads;
constexpr std::size_t bytes = sizeof(float) * std::size_t(n);

// One device buffer for the whole run, holding uniform variates.
float* device_buffer() {
    static float* p = [] {
        float* d = nullptr;
        cudaMalloc(&d, bytes);
        int seed = 15;
        dd::dbuff_rand_dpr32(d, n, &seed, blocks, threads);
        return d;
    }();
    return p;
}

std::vector<float>& host_buffer() {
    static std::vector<float> h = [] {
        std::vector<float> v(static_cast<std::size_t>(n));
        cudaMemcpy(v.data(), device_buffer(), bytes, cudaMemcpyDeviceToHost);
        return v;
    }();
    return h;
}

// ---- random fills ----

void BM_rand_dpr32(benchmark::State& st) {
    float* d = device_buffer();
    int seed = 15;
    for (auto _ : st) dd::dbuff_rand_dpr32(d, n, &seed, blocks, threads);
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_rand_dpr32n(benchmark::State& st) {
    float* d = device_buffer();
    int seed = 15;
    for (auto _ : st) dd::dbuff_rand_dpr32n(d, n, &seed, blocks, threads);
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_rand_dpr64(benchmark::State& st) {
    float* d = device_buffer();
    std::int64_t seed = 15;
    for (auto _ : st) dd::dbuff_rand_dpr64(d, n, &seed, blocks, threads);
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void chain_step(int* s) { dd::dpr32_nextseed(s); }
void chain_step(std::int64_t* s) { dd::dpr64_nextseed(s); }

// The fills' seed chain: one state per generator thread; *seed moves on.
template <typename S>
void seed_chain(S* seed, std::vector<S>& state) {
    using U = std::make_unsigned_t<S>;
    const int count = blocks * threads;
    S s = *seed;
    for (int j = 0; j < count; ++j) {
        s = S(U(s) + U(j) + U(1));
        chain_step(&s);
        state[std::size_t(j)] = s;
    }
    *seed = s;
}

// The same values as the fill: the seed chain, then element I + k*S from
// the k-th draw of state I, walked in memory order.
template <float (*Draw)(int*)>
void serial_fill(float* out, int* seed, std::vector<int>& state) {
    const int count = blocks * threads;
    seed_chain(seed, state);
    for (int base = 0; base < n; base += count) {
        const int row = n - base < count ? n - base : count;
        for (int t = 0; t < row; ++t) out[base + t] = Draw(&state[std::size_t(t)]);
    }
}

// The same values again from a plain OpenMP loop: each OpenMP thread draws
// for its own range of generator states, row by row.
template <typename S, float (*Draw)(S*)>
void parallel_fill(float* out, S* seed, std::vector<S>& state) {
    const int count = blocks * threads;
    seed_chain(seed, state);
#pragma omp parallel
    {
        const int w = omp_get_num_threads(), id = omp_get_thread_num();
        const int t0 = int(std::int64_t(count) * id / w), t1 = int(std::int64_t(count) * (id + 1) / w);
        for (int base = 0; base < n; base += count) {
            const int end = std::min(t1, n - base);
            for (int t = t0; t < end; ++t) out[base + t] = Draw(&state[std::size_t(t)]);
        }
    }
}

template <float (*Draw)(int*)>
void BM_rand_serial(benchmark::State& st) {
    std::vector<float>& h = host_buffer();
    std::vector<int> state(std::size_t(blocks) * threads);
    int seed = 15;
    for (auto _ : st) {
        serial_fill<Draw>(h.data(), &seed, state);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

float uniform(int* s) { return dd::dpr32_randf(s); }
float normal(int* s) { return dd::dpr32_randnf(s); }
float uniform64(std::int64_t* s) { return dd::dpr64_randf(s); }

template <typename S, float (*Draw)(S*)>
void BM_rand_parallel(benchmark::State& st) {
    std::vector<float>& h = host_buffer();
    std::vector<S> state(std::size_t(blocks) * threads);
    S seed = 15;
    for (auto _ : st) {
        parallel_fill<S, Draw>(h.data(), &seed, state);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_write_bandwidth(benchmark::State& st) {
    std::vector<float>& h = host_buffer();
    for (auto _ : st) {
        float* p = h.data();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) p[i] = 0.5f;
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

// The bounds again on the team hostrt gives its launches at this moment:
// on a machine that other processes share, a full team waits for workers
// that have no core, so the same-team bound shows what the memory allows.
void BM_write_bandwidth_team(benchmark::State& st) {
    std::vector<float>& h = host_buffer();
    for (auto _ : st) {
        float* p = h.data();
        const int team = bench::launch_team();
#pragma omp parallel for schedule(static) num_threads(team)
        for (int i = 0; i < n; ++i) p[i] = 0.5f;
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_read_bandwidth_team(benchmark::State& st) {
    const std::vector<float>& h = host_buffer();
    for (auto _ : st) {
        const float* p = h.data();
        float acc = 0.0f;
        const int team = bench::launch_team();
#pragma omp parallel for schedule(static) reduction(+ : acc) num_threads(team)
        for (int i = 0; i < n; ++i) acc += p[i];
        benchmark::DoNotOptimize(acc);
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

// ---- reductions ----

void BM_sum(benchmark::State& st) {
    float* d = device_buffer();
    for (auto _ : st) benchmark::DoNotOptimize(dd::dbuff_sum(d, n));
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_minmax(benchmark::State& st) {
    float* d = device_buffer();
    float lo = 0, hi = 0;
    for (auto _ : st) {
        dd::dbuff_minmax(d, n, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

// The same bits as dbuff_sum: P strided partials, then P additions in order.
float serial_sum(const std::vector<float>& h, std::vector<float>& partial) {
    std::fill(partial.begin(), partial.end(), 0.0f);
    for (std::size_t i = 0, j = 0; i < h.size(); ++i, j = j + 1 == partial.size() ? 0 : j + 1)
        partial[j] = partial[j] + h[i];
    float sum = 0.0f;
    for (float p : partial) sum = sum + p;
    return sum;
}

std::size_t partial_count(dd::detail::launch_geometry g) { return std::size_t(g.blocks) * std::size_t(g.threads); }

void BM_sum_serial(benchmark::State& st) {
    const std::vector<float>& h = host_buffer();
    std::vector<float> partial(partial_count(dd::detail::dbuff_sum_geometry(n)));
    for (auto _ : st) benchmark::DoNotOptimize(serial_sum(h, partial));
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

// The same results as dbuff_minmax: strict comparisons over per-thread
// slices, then over the partials in order.
void serial_minmax(const std::vector<float>& h, std::vector<float>& hi, std::vector<float>& lo, float* mn, float* mx) {
    const std::size_t count = hi.size();
    std::copy(h.begin(), h.begin() + std::ptrdiff_t(count), hi.begin());
    std::copy(h.begin(), h.begin() + std::ptrdiff_t(count), lo.begin());
    for (std::size_t i = count, j = 0; i < h.size(); ++i, j = j + 1 == count ? 0 : j + 1) {
        if (h[i] > hi[j]) hi[j] = h[i];
        if (h[i] < lo[j]) lo[j] = h[i];
    }
    *mx = hi[0];
    *mn = lo[0];
    for (std::size_t j = 1; j < count; ++j) {
        if (hi[j] > *mx) *mx = hi[j];
        if (lo[j] < *mn) *mn = lo[j];
    }
}

void BM_minmax_serial(benchmark::State& st) {
    const std::vector<float>& h = host_buffer();
    std::vector<float> hi(partial_count(dd::detail::dbuff_minmax_geometry(n))), lo = hi;
    float mn = 0, mx = 0;
    for (auto _ : st) {
        serial_minmax(h, hi, lo, &mn, &mx);
        benchmark::DoNotOptimize(mn);
        benchmark::DoNotOptimize(mx);
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

// ---- fill with one value ----

void BM_setall(benchmark::State& st) {
    float* d = device_buffer();
    for (auto _ : st) dd::dbuff_setall(d, n, 0.25f, blocks, threads);
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_setall_serial(benchmark::State& st) {
    std::vector<float> h(static_cast<std::size_t>(n));
    for (auto _ : st) {
        std::fill(h.begin(), h.end(), 0.25f);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

void BM_read_bandwidth(benchmark::State& st) {
    const std::vector<float>& h = host_buffer();
    for (auto _ : st) {
        const float* p = h.data();
        float acc = 0.0f;
#pragma omp parallel for schedule(static) reduction(+ : acc)
        for (int i = 0; i < n; ++i) acc += p[i];
        benchmark::DoNotOptimize(acc);
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(bytes));
}

BENCHMARK(BM_rand_dpr32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand_serial<uniform>)->Name("BM_rand_dpr32_serial")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand_dpr32n)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand_serial<normal>)->Name("BM_rand_dpr32n_serial")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand_parallel<int, normal>)->Name("BM_rand_dpr32n_parallel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand_dpr64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rand_parallel<std::int64_t, uniform64>)->Name("BM_rand_dpr64_parallel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_setall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_setall_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_bandwidth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_bandwidth_team)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sum_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_minmax_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_bandwidth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_bandwidth_team)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The baselines are only fair if they compute what the library computes.
bool serial_loops_match() {
    const std::vector<float>& h = host_buffer();  // the library's uniform fill from seed 15
    std::vector<float> mine(h.size());
    std::vector<int> state(std::size_t(blocks) * threads);
    int seed = 15;
    serial_fill<uniform>(mine.data(), &seed, state);
    bool ok = std::memcmp(mine.data(), h.data(), bytes) == 0;

    // The normal fill against the parallel loop, both from seed 15.
    std::vector<float> lib(h.size());
    seed = 15;
    int lib_seed = 15;
    parallel_fill<int, normal>(mine.data(), &seed, state);
    dd::dbuff_rand_dpr32n(device_buffer(), n, &lib_seed, blocks, threads);
    cudaMemcpy(lib.data(), device_buffer(), bytes, cudaMemcpyDeviceToHost);
    ok = ok && seed == lib_seed && std::memcmp(mine.data(), lib.data(), bytes) == 0;
    seed = 15;
    dd::dbuff_rand_dpr32(device_buffer(), n, &seed, blocks, threads);  // the buffer as it was

    std::vector<float> partial(partial_count(dd::detail::dbuff_sum_geometry(n)));
    const float a = serial_sum(h, partial), b = dd::dbuff_sum(device_buffer(), n);
    ok = ok && std::memcmp(&a, &b, sizeof a) == 0;

    std::vector<float> hi(partial_count(dd::detail::dbuff_minmax_geometry(n))), lo = hi;
    float mn = 0, mx = 0, dmn = 1, dmx = 1;
    serial_minmax(h, hi, lo, &mn, &mx);
    dd::dbuff_minmax(device_buffer(), n, &dmn, &dmx);
    return ok && mn == dmn && mx == dmx;
}

int main(int argc, char** argv) {
    std::printf("serial loops reproduce the library's values: %s\n", serial_loops_match() ? "yes" : "NO");
    // case, baseline: ratio = case time / baseline time
    return bench::run_with_ratios(argc, argv, {
        {"BM_rand_dpr32", "BM_rand_dpr32_serial"},
        {"BM_rand_dpr32", "BM_write_bandwidth"},
        {"BM_rand_dpr32", "BM_write_bandwidth_team"},
        {"BM_rand_dpr32n", "BM_rand_dpr32n_serial"},
        {"BM_rand_dpr32n", "BM_rand_dpr32n_parallel"},
        {"BM_rand_dpr64", "BM_write_bandwidth"},
        {"BM_rand_dpr64", "BM_write_bandwidth_team"},
        {"BM_rand_dpr64", "BM_rand_dpr64_parallel"},
        {"BM_setall", "BM_setall_serial"},
        {"BM_setall", "BM_write_bandwidth"},
        {"BM_setall", "BM_write_bandwidth_team"},
        {"BM_sum", "BM_sum_serial"},
        {"BM_sum", "BM_read_bandwidth"},
        {"BM_sum", "BM_read_bandwidth_team"},
        {"BM_minmax", "BM_minmax_serial"},
        {"BM_minmax", "BM_read_bandwidth"},
        {"BM_minmax", "BM_read_bandwidth_team"},
    });
}
