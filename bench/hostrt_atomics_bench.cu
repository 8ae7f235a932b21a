// What atomics cost in kernels run by the CPU runtime: an atomicAdd
// histogram of 2^24 bytes into 256 bins beside an OpenMP loop doing the same
// increments with `#pragma omp atomic` on the same bins, in the same run
// (ratio printed at the end). Both sides are bound by the bins' cache lines
// moving between cores.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/vudevide3.hpp"

namespace {

constexpr int n24 = 1 << 24;
constexpr int n_bins = 256;

// The same 2^24 bytes for both sides, spread over every bin.
const std::vector<unsigned char>& host_values() {
    static const std::vector<unsigned char> v = [] {
        std::vector<unsigned char> r(n24);
        std::uint32_t s = 12345u;
        for (auto& b : r) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(s >> 24);
        }
        return r;
    }();
    return v;
}

__global__ void histogram_kf(const unsigned char* values, unsigned* bins, int n) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) atomicAdd(&bins[values[i]], 1u);
}

bool counts_all(const unsigned* bins) { return std::accumulate(bins, bins + n_bins, 0ull) == unsigned(n24); }

void BM_histogram_kernel(benchmark::State& st) {
    static unsigned char* values = nullptr;  // kept for the whole run
    static unsigned* bins = nullptr;
    if (values == nullptr) {
        cudaMalloc(&values, n24);
        cudaMemcpy(values, host_values().data(), n24, cudaMemcpyHostToDevice);
        cudaMalloc(&bins, sizeof(unsigned) * n_bins);
    }
    const std::vector<unsigned> zeros(n_bins, 0u);
    for (auto _ : st) {
        cudaMemcpy(bins, zeros.data(), sizeof(unsigned) * n_bins, cudaMemcpyHostToDevice);
        kelcu_launch(histogram_kf, n24 / 256, 256, values, bins, n24);
        cudaDeviceSynchronize();
    }
    std::vector<unsigned> got(n_bins);
    cudaMemcpy(got.data(), bins, sizeof(unsigned) * n_bins, cudaMemcpyDeviceToHost);
    if (!counts_all(got.data())) st.SkipWithError("the kernel's bins do not add up to the input size");
    st.SetItemsProcessed(st.iterations() * std::int64_t(n24));
}
BENCHMARK(BM_histogram_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_histogram_omp_atomic(benchmark::State& st) {
    const unsigned char* values = host_values().data();
    std::vector<unsigned> bins(n_bins);
    for (auto _ : st) {
        std::fill(bins.begin(), bins.end(), 0u);
        unsigned* b = bins.data();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n24; ++i) {
#pragma omp atomic
            b[values[i]]++;
        }
        benchmark::ClobberMemory();
    }
    if (!counts_all(bins.data())) st.SkipWithError("the loop's bins do not add up to the input size");
    st.SetItemsProcessed(st.iterations() * std::int64_t(n24));
}
BENCHMARK(BM_histogram_omp_atomic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_with_ratios(argc, argv, {{"BM_histogram_kernel", "BM_histogram_omp_atomic"}});
}
