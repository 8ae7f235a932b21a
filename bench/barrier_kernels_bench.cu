// Kernels with block barriers, warp shuffles and shared-memory atomics, as a
// CUDA programmer writes them (CUDA API and <<<>>> only), each beside the
// OpenMP loop a CPU programmer would write for the same work, in one run.
// Every case checks its result once before it is timed and is not timed when
// the check fails. The OpenMP loops run on the full team. At the end: each
// case's time over its baseline, and what a barrier costs per thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "barrier_baselines.hpp"
#include "bench_ratio.hpp"

namespace {

using bench::BM_matmul_omp;
using bench::BM_sum_omp;
using bench::lcg;
using bench::mat_n;
using bench::mat_tile;
using bench::sum_block;
using bench::sum_n;

constexpr unsigned scan_block = 512;
constexpr unsigned hist_bins = 256;
constexpr unsigned barrier_block = 256;

// Device memory of n T's, freed with the benchmark that made it.
template <class T>
class device_array {
   public:
    explicit device_array(std::size_t n) : n_(n) {
        if (cudaMalloc(&p_, n * sizeof(T)) != cudaSuccess) p_ = nullptr;
    }
    explicit device_array(const std::vector<T>& h) : device_array(h.size()) { upload(h); }
    ~device_array() { cudaFree(p_); }
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;

    T* get() const { return p_; }
    bool ok() const { return p_ != nullptr; }
    void upload(const std::vector<T>& h) {
        if (ok()) cudaMemcpy(p_, h.data(), sizeof(T) * h.size(), cudaMemcpyHostToDevice);
    }
    std::vector<T> download(std::size_t count) const {
        std::vector<T> h(count);
        if (ok()) cudaMemcpy(h.data(), p_, sizeof(T) * count, cudaMemcpyDeviceToHost);
        return h;
    }
    std::vector<T> download() const { return download(n_); }

   private:
    T* p_ = nullptr;
    std::size_t n_;
};

// False, and the benchmark marked skipped, when there is no device to run on.
bool have_device(benchmark::State& st) {
    int n = 0;
    if (cudaGetDeviceCount(&n) != cudaSuccess || n == 0) {
        st.SkipWithError("no CUDA device");
        return false;
    }
    return true;
}

// `ok`: the result before timing matched its reference and no call failed.
bool checked(benchmark::State& st, bool ok) { return bench::checked(st, ok && cudaGetLastError() == cudaSuccess); }

unsigned blocks_for(unsigned n, unsigned block) { return (n + block - 1) / block; }

// ---- 1, 2: block sums of 2^24 floats ----

__global__ void tree_sum(const float* in, float* out, unsigned n) {
    __shared__ float sdata[sum_block];
    const unsigned tid = threadIdx.x, i = blockIdx.x * blockDim.x + tid;
    sdata[tid] = i < n ? in[i] : 0.0f;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
        if (tid < s) sdata[tid] += sdata[tid + s];
        __syncthreads();
    }
    if (tid == 0) out[blockIdx.x] = sdata[0];
}

__global__ void warp_shuffle_sum(const float* in, float* out, unsigned n) {
    __shared__ float warp_sums[sum_block / 32];
    const unsigned tid = threadIdx.x, lane = tid % 32, warp = tid / 32, i = blockIdx.x * blockDim.x + tid;
    float v = i < n ? in[i] : 0.0f;
    for (int off = 16; off > 0; off /= 2) v += __shfl_down_sync(0xffffffffu, v, off);
    if (lane == 0) warp_sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        v = lane < blockDim.x / 32 ? warp_sums[lane] : 0.0f;
        for (int off = 16; off > 0; off /= 2) v += __shfl_down_sync(0xffffffffu, v, off);
        if (lane == 0) out[blockIdx.x] = v;
    }
}

enum class block_sum { tree, warp_shuffle };

// One pass: a partial per block of the n values at src.
void sum_pass(block_sum kind, const float* src, float* dst, unsigned n) {
    const unsigned blocks = blocks_for(n, sum_block);
    if (kind == block_sum::tree)
        tree_sum<<<blocks, sum_block>>>(src, dst, n);
    else
        warp_shuffle_sum<<<blocks, sum_block>>>(src, dst, n);
}

// The whole sum: passes, each pass's partials the next one's input, until one
// value is left (in a or b; returned).
const float* sum_on_device(block_sum kind, const float* in, unsigned n, float* a, float* b) {
    const float* src = in;
    float* dst = a;
    for (; n > 1; n = blocks_for(n, sum_block)) {
        sum_pass(kind, src, dst, n);
        src = dst;
        dst = dst == a ? b : a;
    }
    cudaDeviceSynchronize();
    return src;
}

void BM_block_sum(benchmark::State& st, block_sum kind) {
    if (!have_device(st)) return;
    const device_array<float> in(bench::sum_input());
    const device_array<float> a(blocks_for(sum_n, sum_block)), b(blocks_for(sum_n, sum_block));
    if (!in.ok() || !a.ok() || !b.ok()) return st.SkipWithError("cudaMalloc failed");
    const bench::sum_reference& want =
        kind == block_sum::tree ? bench::tree_sum_reference() : bench::warp_sum_reference();
    // Bitwise: the reference adds in the kernel's order.
    sum_pass(kind, in.get(), a.get(), sum_n);
    cudaDeviceSynchronize();
    const bool first_pass_ok = a.download() == want.first_pass;
    float total = 0;
    cudaMemcpy(&total, sum_on_device(kind, in.get(), sum_n, a.get(), b.get()), sizeof total, cudaMemcpyDeviceToHost);
    if (!checked(st, first_pass_ok && total == want.total)) return;
    for (auto _ : st) sum_on_device(kind, in.get(), sum_n, a.get(), b.get());
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 4);
}
BENCHMARK_CAPTURE(BM_block_sum, tree, block_sum::tree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_block_sum, warp_shuffle, block_sum::warp_shuffle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sum_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 3: 16x16 tiled matmul ----

__global__ void tiled_matmul(const float* a, const float* b, float* c, int n) {
    __shared__ float as[mat_tile][mat_tile];
    __shared__ float bs[mat_tile][mat_tile];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int row = blockIdx.y * mat_tile + ty, col = blockIdx.x * mat_tile + tx;
    float sum = 0;
    for (int k0 = 0; k0 < n; k0 += mat_tile) {
        as[ty][tx] = a[row * n + k0 + tx];
        bs[ty][tx] = b[(k0 + ty) * n + col];
        __syncthreads();
        for (int k = 0; k < mat_tile; ++k) sum += as[ty][k] * bs[k][tx];
        __syncthreads();
    }
    c[row * n + col] = sum;
}

void matmul_on_device(const float* a, const float* b, float* c) {
    tiled_matmul<<<dim3(mat_n / mat_tile, mat_n / mat_tile), dim3(mat_tile, mat_tile)>>>(a, b, c, mat_n);
    cudaDeviceSynchronize();
}

void BM_tiled_matmul(benchmark::State& st) {
    if (!have_device(st)) return;
    const device_array<float> a(bench::mat_a()), b(bench::mat_b()), c(std::size_t(mat_n) * mat_n);
    if (!a.ok() || !b.ok() || !c.ok()) return st.SkipWithError("cudaMalloc failed");
    matmul_on_device(a.get(), b.get(), c.get());
    if (!checked(st, c.download() == bench::mat_reference())) return;  // exact: small integers
    for (auto _ : st) matmul_on_device(a.get(), b.get(), c.get());
    bench::count_flops(st);
}
BENCHMARK(BM_tiled_matmul)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_matmul_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 4: inclusive scan of 2^24 ints, 512-thread blocks ----

// Hillis-Steele in two shared buffers: each step reads one and writes the
// other, so one barrier a step keeps readers and writers apart. The block's
// total goes to sums for the pass over the block totals.
__global__ void block_scan(const int* in, int* out, int* sums, unsigned n) {
    __shared__ int buf[2][scan_block];
    const unsigned t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int from = 0;
    buf[0][t] = i < n ? in[i] : 0;
    __syncthreads();
    for (unsigned off = 1; off < blockDim.x; off <<= 1) {
        int v = buf[from][t];
        if (t >= off) v += buf[from][t - off];
        buf[1 - from][t] = v;
        from = 1 - from;
        __syncthreads();
    }
    if (i < n) out[i] = buf[from][t];
    if (t == blockDim.x - 1) sums[blockIdx.x] = buf[from][t];
}

// Adds the inclusive scan of the earlier blocks' totals to each block.
__global__ void add_block_offsets(int* out, const int* scanned_sums, unsigned n) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    if (blockIdx.x > 0 && i < n) out[i] += scanned_sums[blockIdx.x - 1];
}

// The block totals of each level, scanned by the next level, down to one block.
class device_scan {
   public:
    explicit device_scan(unsigned n) : n_(n) {
        for (unsigned m = blocks_for(n, scan_block); m > 0; m = m > 1 ? blocks_for(m, scan_block) : 0) {
            sums_.emplace_back(new device_array<int>(m));
            scanned_.emplace_back(new device_array<int>(m));
        }
    }
    bool ok() const {
        for (std::size_t l = 0; l < sums_.size(); ++l)
            if (!sums_[l]->ok() || !scanned_[l]->ok()) return false;
        return true;
    }
    void run(const int* in, int* out) {
        level(0, in, out, n_);
        cudaDeviceSynchronize();
    }

   private:
    void level(std::size_t l, const int* in, int* out, unsigned n) {
        const unsigned blocks = blocks_for(n, scan_block);
        block_scan<<<blocks, scan_block>>>(in, out, sums_[l]->get(), n);
        if (blocks == 1) return;
        level(l + 1, sums_[l]->get(), scanned_[l]->get(), blocks);
        add_block_offsets<<<blocks, scan_block>>>(out, scanned_[l]->get(), n);
    }

    unsigned n_;
    std::vector<std::unique_ptr<device_array<int>>> sums_, scanned_;
};

// Digits 0..9: the total, 9 × 2^24 at most, fits an int.
const std::vector<int>& scan_input() {
    static const std::vector<int> v = [] {
        std::vector<int> r(sum_n);
        lcg g(4);
        for (int& x : r) x = int(g.next() % 10);
        return r;
    }();
    return v;
}
const std::vector<int>& scan_reference() {
    static const std::vector<int> v = [] {
        std::vector<int> r(scan_input());
        for (std::size_t i = 1; i < r.size(); ++i) r[i] += r[i - 1];
        return r;
    }();
    return v;
}

void BM_block_scan(benchmark::State& st) {
    if (!have_device(st)) return;
    const device_array<int> in(scan_input()), out(sum_n);
    device_scan scan(sum_n);
    if (!in.ok() || !out.ok() || !scan.ok()) return st.SkipWithError("cudaMalloc failed");
    scan.run(in.get(), out.get());
    if (!checked(st, out.download() == scan_reference())) return;
    for (auto _ : st) scan.run(in.get(), out.get());
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 8);
}
BENCHMARK(BM_block_scan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each thread sums its chunk, the chunk totals give each chunk its offset,
// then each thread scans its chunk from its offset.
void omp_scan(const int* in, int* out, unsigned n, std::vector<int>& totals) {
    totals.assign(std::size_t(omp_get_max_threads()) + 1, 0);  // a team is never larger
#pragma omp parallel
    {
        const unsigned t = unsigned(omp_get_thread_num()), p = unsigned(omp_get_num_threads());
        const unsigned first = unsigned(std::uint64_t(n) * t / p), last = unsigned(std::uint64_t(n) * (t + 1) / p);
        int s = 0;
        for (unsigned i = first; i < last; ++i) s += in[i];
        totals[t + 1] = s;
#pragma omp barrier
        s = 0;
        for (unsigned c = 1; c <= t; ++c) s += totals[c];  // the chunks before this one
        for (unsigned i = first; i < last; ++i) out[i] = s += in[i];
    }
}

void BM_scan_omp(benchmark::State& st) {
    std::vector<int> out(sum_n), totals;
    omp_scan(scan_input().data(), out.data(), sum_n, totals);
    if (!checked(st, out == scan_reference())) return;
    for (auto _ : st) {
        omp_scan(scan_input().data(), out.data(), sum_n, totals);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 8);
    st.counters["team"] = bench::omp_team();
}
BENCHMARK(BM_scan_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 5: 256-bin histogram of 2^24 bytes ----

constexpr unsigned hist_grid = 1024;

__global__ void shared_histogram(const unsigned char* data, unsigned n, unsigned* hist) {
    __shared__ unsigned bins[hist_bins];
    for (unsigned b = threadIdx.x; b < hist_bins; b += blockDim.x) bins[b] = 0;
    __syncthreads();
    for (unsigned i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&bins[data[i]], 1u);
    __syncthreads();
    for (unsigned b = threadIdx.x; b < hist_bins; b += blockDim.x) atomicAdd(&hist[b], bins[b]);
}

void histogram_on_device(const unsigned char* data, unsigned* hist) {
    cudaMemset(hist, 0, sizeof(unsigned) * hist_bins);
    shared_histogram<<<hist_grid, 256>>>(data, sum_n, hist);
    cudaDeviceSynchronize();
}

// Bytes skewed towards small values, so some bins are hot as in real data.
const std::vector<unsigned char>& hist_input() {
    static const std::vector<unsigned char> v = [] {
        std::vector<unsigned char> r(sum_n);
        lcg g(5);
        for (unsigned char& x : r) {
            const std::uint32_t u = g.next();
            x = (u & 3) == 0 ? (u >> 8) & 7 : (u >> 8) & 255;
        }
        return r;
    }();
    return v;
}
const std::vector<unsigned>& hist_reference() {
    static const std::vector<unsigned> v = [] {
        std::vector<unsigned> r(hist_bins);
        for (const unsigned char x : hist_input()) ++r[x];
        return r;
    }();
    return v;
}

void BM_shared_histogram(benchmark::State& st) {
    if (!have_device(st)) return;
    const device_array<unsigned char> data(hist_input());
    const device_array<unsigned> hist(hist_bins);
    if (!data.ok() || !hist.ok()) return st.SkipWithError("cudaMalloc failed");
    histogram_on_device(data.get(), hist.get());
    if (!checked(st, hist.download() == hist_reference())) return;
    for (auto _ : st) histogram_on_device(data.get(), hist.get());
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n));
}
BENCHMARK(BM_shared_histogram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per-thread bins, merged. Four tables a thread, one for each byte of four in
// a row: a run of equal bytes (the hot bins) then updates four counters in
// turn instead of waiting on one.
void omp_histogram(const unsigned char* data, unsigned n, unsigned* hist) {
    std::fill(hist, hist + hist_bins, 0u);
#pragma omp parallel
    {
        unsigned local[4][hist_bins] = {};
        const unsigned t = unsigned(omp_get_thread_num()), p = unsigned(omp_get_num_threads());
        const unsigned first = unsigned(std::uint64_t(n) * t / p), last = unsigned(std::uint64_t(n) * (t + 1) / p);
        unsigned i = first;
        for (; i + 4 <= last; i += 4)
            for (unsigned j = 0; j < 4; ++j) ++local[j][data[i + j]];
        for (; i < last; ++i) ++local[0][data[i]];
        for (unsigned b = 0; b < hist_bins; ++b) {
            const unsigned count = local[0][b] + local[1][b] + local[2][b] + local[3][b];
#pragma omp atomic
            hist[b] += count;
        }
    }
}

void BM_histogram_omp(benchmark::State& st) {
    std::vector<unsigned> hist(hist_bins);
    omp_histogram(hist_input().data(), sum_n, hist.data());
    if (!checked(st, hist == hist_reference())) return;
    for (auto _ : st) {
        omp_histogram(hist_input().data(), sum_n, hist.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n));
    st.counters["team"] = bench::omp_team();
}
BENCHMARK(BM_histogram_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 6: what a barrier costs per thread ----

// The host threads the last launch ran on, seen by its first thread (on a
// GPU there are none to count: 1).
std::atomic<int> launch_team{1};

__device__ void note_team() {
#if defined(VUDEVIDE3_BACKEND_HOST)
    if (blockIdx.x == 0 && threadIdx.x == 0) launch_team.store(omp_get_num_threads(), std::memory_order_relaxed);
#endif
}

// No barrier: the floor under the kernels below.
__global__ void store_only(int* out) {
    note_team();
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    out[i] = i;
}

// k rounds of: store to shared, barrier, read the mirror thread's value.
// Two buffers in turn: a buffer is written again only two barriers after it
// was read, so one barrier a round suffices.
__global__ void exchange_rounds(int* out, int k) {
    __shared__ int buf[2][barrier_block];
    note_team();
    const unsigned t = threadIdx.x;
    int v = int(blockIdx.x * blockDim.x + t);
    for (int r = 0; r < k; ++r) {
        buf[r & 1][t] = v;
        __syncthreads();
        v = buf[r & 1][blockDim.x - 1 - t] + 1;
    }
    out[blockIdx.x * blockDim.x + t] = v;
}

// After k rounds a thread holds its own index (k even) or its mirror's (k
// odd), plus k.
std::vector<int> exchange_reference(int k) {
    std::vector<int> r(sum_n);
    for (unsigned i = 0; i < sum_n; ++i) {
        const unsigned t = i % barrier_block, base = i - t;
        r[i] = int(k % 2 ? base + barrier_block - 1 - t : i) + k;
    }
    return r;
}

void barrier_kernel(int* out, int k) {
    if (k == 0)
        store_only<<<sum_n / barrier_block, barrier_block>>>(out);
    else
        exchange_rounds<<<sum_n / barrier_block, barrier_block>>>(out, k);
    cudaDeviceSynchronize();
}

// The team each k ran on, for the per-thread figures.
int team_for_barriers[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

void BM_barriers(benchmark::State& st) {
    if (!have_device(st)) return;
    const int k = int(st.range(0));
    const device_array<int> out(sum_n);
    if (!out.ok()) return st.SkipWithError("cudaMalloc failed");
    barrier_kernel(out.get(), k);
    if (!checked(st, out.download() == exchange_reference(k))) return;
    for (auto _ : st) barrier_kernel(out.get(), k);
    st.counters["team"] = team_for_barriers[k] = launch_team.load();
}
BENCHMARK(BM_barriers)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time per thread per barrier: the case's time on its team over the
// threads and barriers, and what the first and each further barrier add to
// the kernel without one.
void print_barrier_costs(const bench::time_table& ns) {
    const auto t0 = ns.find("BM_barriers/0"), t1 = ns.find("BM_barriers/1"), t8 = ns.find("BM_barriers/8");
    if (t0 == ns.end() || t1 == ns.end() || t8 == ns.end()) return;
    const double n = sum_n;
    const double cpu0 = t0->second * team_for_barriers[0], cpu1 = t1->second * team_for_barriers[1],
                 cpu8 = t8->second * team_for_barriers[8];
    std::printf("\n__syncthreads, ns of CPU per thread per barrier (teams %d, %d, %d):\n", team_for_barriers[0],
                team_for_barriers[1], team_for_barriers[8]);
    std::printf("  k = 1: %8.2f   k = 8: %8.2f\n", cpu1 / n, cpu8 / (n * 8));
    std::printf("  first barrier: %8.2f   each further: %8.2f\n", (cpu1 - cpu0) / n, (cpu8 - cpu1) / (n * 7));
}

// ---- 7: grid-stride saxpy ----

__global__ void saxpy_grid_stride(int n, float a, const float* x, float* y) {
    for (int i = int(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += int(blockDim.x * gridDim.x))
        y[i] = a * x[i] + y[i];
}

constexpr float saxpy_a = 2.0f;

// Integers below 2^24 in x, y and a·x + y: exact with or without a fused
// multiply-add, so the check is bitwise.
std::vector<float> residues(unsigned m) {
    std::vector<float> r(sum_n);
    for (unsigned i = 0; i < sum_n; ++i) r[i] = float(i % m);
    return r;
}
const std::vector<float>& saxpy_input(int which) {
    static const std::vector<float> x = residues(1000), y = residues(7);
    return which == 0 ? x : y;
}
const std::vector<float>& saxpy_reference() {
    static const std::vector<float> v = [] {
        std::vector<float> r(saxpy_input(1));
        for (unsigned i = 0; i < sum_n; ++i) r[i] += saxpy_a * saxpy_input(0)[i];
        return r;
    }();
    return v;
}

void BM_saxpy_grid_stride(benchmark::State& st) {
    if (!have_device(st)) return;
    const unsigned grid = unsigned(st.range(0)), block = unsigned(st.range(1));
    const device_array<float> x(saxpy_input(0)), y(saxpy_input(1));
    if (!x.ok() || !y.ok()) return st.SkipWithError("cudaMalloc failed");
    saxpy_grid_stride<<<grid, block>>>(int(sum_n), saxpy_a, x.get(), y.get());
    cudaDeviceSynchronize();
    if (!checked(st, y.download() == saxpy_reference())) return;
    for (auto _ : st) {
        saxpy_grid_stride<<<grid, block>>>(int(sum_n), saxpy_a, x.get(), y.get());
        cudaDeviceSynchronize();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 12);
}
BENCHMARK(BM_saxpy_grid_stride)->Args({64, 256})->Args({256, 512})->Unit(benchmark::kMillisecond)->UseRealTime();

void omp_saxpy(int n, float a, const float* x, float* y) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}

void BM_saxpy_omp(benchmark::State& st) {
    const std::vector<float>& x = saxpy_input(0);
    std::vector<float> y(saxpy_input(1));
    omp_saxpy(int(sum_n), saxpy_a, x.data(), y.data());
    if (!checked(st, y == saxpy_reference())) return;
    for (auto _ : st) {
        omp_saxpy(int(sum_n), saxpy_a, x.data(), y.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 12);
    st.counters["team"] = bench::omp_team();
}
BENCHMARK(BM_saxpy_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_with_ratios(argc, argv,
                                  {
                                      {"BM_block_sum/tree", "BM_sum_omp"},
                                      {"BM_block_sum/warp_shuffle", "BM_sum_omp"},
                                      {"BM_tiled_matmul", "BM_matmul_omp"},
                                      {"BM_block_scan", "BM_scan_omp"},
                                      {"BM_shared_histogram", "BM_histogram_omp"},
                                      {"BM_barriers/1", "BM_barriers/0"},
                                      {"BM_barriers/8", "BM_barriers/0"},
                                      {"BM_saxpy_grid_stride/64/256", "BM_saxpy_omp"},
                                      {"BM_saxpy_grid_stride/256/512", "BM_saxpy_omp"},
                                  },
                                  print_barrier_costs);
}
