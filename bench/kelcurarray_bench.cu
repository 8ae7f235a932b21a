// Push and pull of a ragged array of 10,000 sub-arrays of 100 ints, beside
// baselines from the same run: the same 2 x 10,000 runtime copies with no
// bookkeeping, and one host memcpy of the 4 MB each way (the bandwidth bound).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/kelcurarray.hpp"

namespace {

constexpr int n_sub = 10000;
constexpr int n_elem = 100;
constexpr std::size_t sub_bytes = sizeof(int) * n_elem;

// A record of n_sub sub-arrays of `size` ints with an up-to-date image.
void make_mirrored(didevad::curarray<int>& q, int size) {
    q.allocate(n_sub);
    didevad::curarray_device_new(&q);
    for (int i = 0; i < n_sub; ++i) {
        q.resize(i, size);
        for (int j = 0; j < size; ++j) q.hostarrays[i][j] = i + j;
    }
    didevad::curarray_push(&q);
}

void set_rate(benchmark::State& st) {
    st.SetBytesProcessed(st.iterations() * std::int64_t(2 * n_sub * sub_bytes));
}

// Steady state: storage exists, sizes unchanged; only elements travel.
void BM_push_pull(benchmark::State& st) {
    didevad::curarray<int> q;
    make_mirrored(q, n_elem);
    for (auto _ : st) {
        if (didevad::curarray_push(&q) != didevad::curarray_done) st.SkipWithError("push failed");
        if (didevad::curarray_pull(&q) != didevad::curarray_done) st.SkipWithError("pull failed");
    }
    set_rate(st);
}

// Every size changes before each push, so every sub-array gets new device
// storage (10,000 allocations and releases) on top of the copies.
void BM_push_pull_all_resized(benchmark::State& st) {
    didevad::curarray<int> q;
    make_mirrored(q, n_elem);
    int size = n_elem;
    for (auto _ : st) {
        st.PauseTiming();
        size = size == n_elem ? n_elem - 1 : n_elem;
        for (int i = 0; i < n_sub; ++i) q.resize(i, size);
        st.ResumeTiming();
        if (didevad::curarray_push(&q) != didevad::curarray_done) st.SkipWithError("push failed");
        if (didevad::curarray_pull(&q) != didevad::curarray_done) st.SkipWithError("pull failed");
    }
    set_rate(st);
}

// The same copies as a steady-state push and pull, straight to the runtime.
void BM_plain_copies(benchmark::State& st) {
    std::vector<std::vector<int>> host(n_sub, std::vector<int>(n_elem, 1));
    std::vector<int*> dev(n_sub, nullptr);
    for (int*& p : dev) cudaMalloc(&p, sub_bytes);
    for (auto _ : st) {
        for (int i = 0; i < n_sub; ++i) cudaMemcpy(dev[i], host[i].data(), sub_bytes, cudaMemcpyHostToDevice);
        for (int i = 0; i < n_sub; ++i) cudaMemcpy(host[i].data(), dev[i], sub_bytes, cudaMemcpyDeviceToHost);
    }
    for (int* p : dev) cudaFree(p);
    set_rate(st);
}

// The same 2 x 4 MB moved by the host in one piece each way.
void BM_memcpy_bound(benchmark::State& st) {
    std::vector<int> a(std::size_t(n_sub) * n_elem, 1), b(a.size(), 2);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(int));
        std::memcpy(a.data(), b.data(), a.size() * sizeof(int));
        benchmark::ClobberMemory();
    }
    set_rate(st);
}

BENCHMARK(BM_push_pull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_push_pull_all_resized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_copies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpy_bound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_with_ratios(argc, argv,
                                  {
                                      {"BM_push_pull", "BM_plain_copies"},
                                      {"BM_push_pull", "BM_memcpy_bound"},
                                      {"BM_push_pull_all_resized", "BM_push_pull"},
                                  });
}
