// What device memory costs on the CPU runtime: cudaMalloc + cudaFree beside
// the host allocator, and cudaMemcpy beside memcpy of the same bytes. On the
// host build allocations are guarded (own mapping, inaccessible zones);
// their absolute time is the figure to watch (goal: under 20 us a pair).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/vudevide3.hpp"

namespace {

// Sizes: one element, a small table, a page-and-a-bit, a huge-page buffer.
void sizes(benchmark::internal::Benchmark* b) {
    for (long s : {4L, 4000L, 5000L, 1L << 16, 8L << 20}) b->Arg(s);
}

void BM_cuda_malloc_free(benchmark::State& st) {
    const std::size_t n = std::size_t(st.range(0));
    for (auto _ : st) {
        void* p = nullptr;
        cudaMalloc(&p, n);
        benchmark::DoNotOptimize(p);
        cudaFree(p);
    }
}
BENCHMARK(BM_cuda_malloc_free)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The unguarded path's allocator: 256-byte aligned host memory.
void BM_host_malloc_free(benchmark::State& st) {
    const std::size_t n = std::size_t(st.range(0));
    for (auto _ : st) {
        void* p = std::aligned_alloc(256, (n + 255) / 256 * 256);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_host_malloc_free)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// Many live at once: the cost per allocation while the mappings pile up.
void BM_cuda_malloc_10000_then_free(benchmark::State& st) {
    std::vector<void*> p(10000);
    for (auto _ : st) {
        for (void*& q : p) cudaMalloc(&q, 64);
        for (void* q : p) cudaFree(q);
    }
    st.SetItemsProcessed(st.iterations() * std::int64_t(p.size()));
}
BENCHMARK(BM_cuda_malloc_10000_then_free)->Unit(benchmark::kMillisecond);

// ---- copies of 64 MiB, buffers kept for the run ----

constexpr std::size_t copy_bytes = std::size_t(64) << 20;

struct copy_buffers {
    std::vector<char> host = std::vector<char>(copy_bytes, 1), host2 = std::vector<char>(copy_bytes, 2);
    char* dev = nullptr;
    copy_buffers() {
        cudaMalloc(&dev, copy_bytes);
        cudaMemcpy(dev, host.data(), copy_bytes, cudaMemcpyHostToDevice);
    }
};
copy_buffers& buffers() {
    static copy_buffers b;
    return b;
}

void BM_cuda_memcpy_h2d(benchmark::State& st) {
    copy_buffers& b = buffers();
    for (auto _ : st) cudaMemcpy(b.dev, b.host.data(), copy_bytes, cudaMemcpyHostToDevice);
    st.SetBytesProcessed(st.iterations() * std::int64_t(copy_bytes));
}
BENCHMARK(BM_cuda_memcpy_h2d)->Unit(benchmark::kMillisecond);

void BM_cuda_memcpy_d2h(benchmark::State& st) {
    copy_buffers& b = buffers();
    for (auto _ : st) cudaMemcpy(b.host2.data(), b.dev, copy_bytes, cudaMemcpyDeviceToHost);
    st.SetBytesProcessed(st.iterations() * std::int64_t(copy_bytes));
}
BENCHMARK(BM_cuda_memcpy_d2h)->Unit(benchmark::kMillisecond);

void BM_host_memcpy(benchmark::State& st) {
    copy_buffers& b = buffers();
    for (auto _ : st) {
        std::memcpy(b.host2.data(), b.host.data(), copy_bytes);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(copy_bytes));
}
BENCHMARK(BM_host_memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::pair_list pairs;
    for (long s : {4L, 4000L, 5000L, 1L << 16, 8L << 20}) {
        const std::string a = "/" + std::to_string(s);
        pairs.push_back({"BM_cuda_malloc_free" + a, "BM_host_malloc_free" + a});
    }
    pairs.push_back({"BM_cuda_memcpy_h2d", "BM_host_memcpy"});
    pairs.push_back({"BM_cuda_memcpy_d2h", "BM_host_memcpy"});
    return bench::run_with_ratios(argc, argv, pairs);
}
