// Barrier kernels in the forms loop fission cuts (uniform loops, predicated
// branches and loops, early exits, warp functions, block votes, 2-d blocks,
// dynamic shared memory, templates, grid-stride loops), each checked exactly
// against a host reference. Built fissioned and again with fission off (the
// fibers), so both paths must give these results.
#include <cooperative_groups.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

template <typename T>
struct managed {
    T* p = nullptr;
    explicit managed(std::size_t n, T value = T()) {
        if (cudaMallocManaged(&p, n * sizeof(T)) == cudaSuccess)
            for (std::size_t i = 0; i < n; ++i) p[i] = value;
    }
    ~managed() { cudaFree(p); }
    managed(const managed&) = delete;
    managed& operator=(const managed&) = delete;
};

// Tree sum of each block's values; threads past n add zero.
template <unsigned Block>
__global__ void tree_sum(const unsigned* in, unsigned* out, unsigned n) {
    __shared__ unsigned s[Block];
    const unsigned tid = threadIdx.x, i = blockIdx.x * Block + tid;
    s[tid] = i < n ? in[i] : 0u;
    __syncthreads();
    for (unsigned h = Block / 2; h > 0; h >>= 1) {
        if (tid < h) s[tid] += s[tid + h];
        __syncthreads();
    }
    if (tid == 0) out[blockIdx.x] = s[0];
}

TEST(Fission, TreeSumOfATemplateKernel) {
    const unsigned n = 1000, blocks = (n + 127) / 128;
    managed<unsigned> in(n), out(blocks);
    for (unsigned i = 0; i < n; ++i) in.p[i] = i * 7 + 3;
    tree_sum<128><<<blocks, 128>>>(in.p, out.p, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (unsigned b = 0; b < blocks; ++b) {
        unsigned want = 0;
        for (unsigned i = b * 128; i < n && i < b * 128 + 128; ++i) want += in.p[i];
        EXPECT_EQ(out.p[b], want) << b;
    }
}

// Warp sums by shuffles, the warps' sums through shared memory, then warp 0
// alone shuffles again (a branch on the thread around warp functions).
__global__ void warp_sums(const int* in, int* out) {
    __shared__ int warps[32];
    int v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int off = 16; off > 0; off /= 2) v += __shfl_down_sync(0xffffffffu, v, off);
    const unsigned lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    if (lane == 0) warps[warp] = v;
    __syncthreads();
    if (warp == 0) {
        int x = lane < blockDim.x / 32 ? warps[lane] : 0;
        for (int off = 16; off > 0; off /= 2) x += __shfl_xor_sync(0xffffffffu, x, off);
        if (lane == 0) out[blockIdx.x] = x;
    }
}

TEST(Fission, WarpShufflesInsideABranchOnTheThread) {
    const int blocks = 3, threads = 256;
    managed<int> in(blocks * threads), out(blocks);
    for (int i = 0; i < blocks * threads; ++i) in.p[i] = (i * 37) % 101 - 50;
    warp_sums<<<blocks, threads>>>(in.p, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int b = 0; b < blocks; ++b) {
        int want = 0;
        for (int i = 0; i < threads; ++i) want += in.p[b * threads + i];
        EXPECT_EQ(out.p[b], want);
    }
}

// Votes of the block and of each warp; odd threads return before the votes.
__global__ void votes(const int* in, int* out) {
    const int t = int(threadIdx.x), v = in[t];
    const int count = __syncthreads_count(v > 10);
    const int all = __syncthreads_and(v >= 0), any = __syncthreads_or(v > 90);
    if (t % 2 == 1 && t > 40) return;
    const unsigned ballot = __ballot_sync(0xffffffffu, v % 3 == 0);
    out[t] = count * 1000 + all * 100 + any * 10 + int(__popc(ballot));
}

TEST(Fission, BlockVotesAndBallotsAfterSomeThreadsReturned) {
    const int n = 96;
    managed<int> in(n), out(n, -1);
    for (int i = 0; i < n; ++i) in.p[i] = i;
    votes<<<1, n>>>(in.p, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < n; ++t) {
        const bool gone = t % 2 == 1 && t > 40;
        if (gone) {
            EXPECT_EQ(out.p[t], -1) << t;
            continue;
        }
        int ballot = 0;  // lanes of t's warp still running whose value divides by 3
        for (int u = t / 32 * 32; u < t / 32 * 32 + 32; ++u)
            ballot += !(u % 2 == 1 && u > 40) && in.p[u] % 3 == 0;
        EXPECT_EQ(out.p[t], (n - 11) * 1000 + 100 + 10 + ballot) << t;
    }
}

// Even lanes leave right after the shuffle, before their odd neighbours
// (later in the same loop over the block) read them: they still took part.
__global__ void shuffle_then_return(int* out) {
    int v = int(threadIdx.x) * 10;
    __syncthreads();
    v = __shfl_sync(0xffffffffu, v, (threadIdx.x % 32) ^ 1u);
    out[threadIdx.x] = v;
    if (threadIdx.x % 2 == 0) return;
    out[threadIdx.x] += 1;
}

TEST(Fission, ALaneThatReturnsAfterAShuffleStillGaveItsValue) {
    const int n = 64;
    managed<int> out(n);
    shuffle_then_return<<<1, n>>>(out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < n; ++t) EXPECT_EQ(out.p[t], 10 * (t ^ 1) + t % 2) << t;
}

// Atomics on shared memory (fissioned: plain read-modify-writes) beside one
// on global memory, each thread's old values kept.
__global__ void shared_atomics(const unsigned* in, unsigned* out, unsigned* olds) {
    __shared__ unsigned bins[8], top, ring;
    if (threadIdx.x < 8) bins[threadIdx.x] = 0;
    if (threadIdx.x == 0) top = 0, ring = 0;
    __syncthreads();
    const unsigned v = in[threadIdx.x];
    atomicAdd(&bins[v % 8], 1u);
    atomicMax(&top, v);
    olds[threadIdx.x] = atomicInc(&ring, 4u);
    atomicCAS(&bins[0], 1000u, 0u);  // never matches
    __syncthreads();
    if (threadIdx.x < 8) atomicAdd(&out[threadIdx.x], bins[threadIdx.x]);
    if (threadIdx.x == 8) out[8] = top, out[9] = ring;
}

TEST(Fission, AtomicsOnSharedMemory) {
    const unsigned n = 100;
    managed<unsigned> in(n), out(10), olds(n);
    for (unsigned i = 0; i < n; ++i) in.p[i] = (i * 37 + 5) % 211;
    shared_atomics<<<1, n>>>(in.p, out.p, olds.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    unsigned bins[8] = {}, top = 0;
    for (unsigned i = 0; i < n; ++i) bins[in.p[i] % 8]++, top = std::max(top, in.p[i]);
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(out.p[b], bins[b]) << b;
    EXPECT_EQ(out.p[8], top);
    EXPECT_EQ(out.p[9], n % 5);
    std::vector<unsigned> seen(5, 0);  // the counter wraps past 4: each old value 0..4 equally often
    for (unsigned i = 0; i < n; ++i) {
        ASSERT_LT(olds.p[i], 5u);
        seen[olds.p[i]]++;
    }
    for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(seen[k], n / 5) << k;
}

// A barrier inside a branch on the thread that part of the block takes
// (undefined in CUDA): said once, and the threads that took it go on.
__global__ void partial_barrier(int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = int(threadIdx.x);
    if (threadIdx.x < 8) {
        __syncthreads();
        out[threadIdx.x] = s[7 - threadIdx.x];
    }
}

TEST(Fission, APartialBarrierIsReportedOnce) {
#if defined(FISSION_TEST_ON_FIBERS)
    GTEST_SKIP() << "on fibers the barrier goes on with the threads that came, unreported";
#endif
    managed<int> out(64, -1);
    testing::internal::CaptureStderr();
    partial_barrier<<<2, 64>>>(out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("__syncthreads() at "), std::string::npos) << said;
    EXPECT_NE(said.find("reached by 8 of the 64 live threads"), std::string::npos) << said;
    EXPECT_EQ(said.find("__syncthreads()"), said.rfind("__syncthreads()")) << "said once: " << said;
    for (int t = 0; t < 8; ++t) EXPECT_EQ(out.p[t], 7 - t);
}

// A loop whose trip count depends on the thread, with a barrier that every
// thread reaches the same number of times; a kernel parameter changed per
// thread; a local array kept across barriers.
__global__ void per_thread_loops(int* out, int rounds) {
    __shared__ int s[64];
    int keep[3] = {int(threadIdx.x), 0, 0};
    const int mine = rounds + int(threadIdx.x % 2);  // the same count for all: rounds of both parities
    rounds += int(threadIdx.x);
    for (int r = 0; r < mine - int(threadIdx.x % 2); ++r) {
        s[threadIdx.x] = keep[0] + r;
        __syncthreads();
        keep[1] += s[(threadIdx.x + 1) % blockDim.x];
        __syncthreads();
        if (threadIdx.x % 3 == 0) continue;
        keep[2] += 1;
    }
    out[threadIdx.x] = keep[1] * 1000 + keep[2] * 10 + rounds;
}

TEST(Fission, ThreadDependentLoopsParametersAndArraysKeptAcrossBarriers) {
    const int n = 64, rounds = 5;
    managed<int> out(n);
    per_thread_loops<<<1, n>>>(out.p, rounds);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < n; ++t) {
        const int next = (t + 1) % n;
        int sum = 0;
        for (int r = 0; r < rounds; ++r) sum += next + r;
        EXPECT_EQ(out.p[t], sum * 1000 + (t % 3 == 0 ? 0 : rounds) * 10 + rounds + t) << t;
    }
}

// Locals computed from the indices, read across barriers (one from
// another); one reads a parameter that a loop variable later hides, so that
// region must see the parameter's value, not the loop's.
__global__ void index_locals(int* out, int k) {
    __shared__ int s[64];
    const unsigned t = threadIdx.x, mirror = blockDim.x - 1 - t;
    const int shifted = int(t) + k;
    s[t] = shifted;
    __syncthreads();
    int acc = s[mirror];
    for (int k = 1; k <= 2; ++k) {
        __syncthreads();
        acc += shifted * k;
    }
    out[blockIdx.x * blockDim.x + t] = acc * 100 + int(mirror);
}

TEST(Fission, LocalsOfTheIndicesAcrossBarriersAndAHiddenParameter) {
    const int n = 64, blocks = 2, k = 1000;
    managed<int> out(n * blocks);
    index_locals<<<blocks, n>>>(out.p, k);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n * blocks; ++i) {
        const int t = i % n, mirror = n - 1 - t;
        EXPECT_EQ(out.p[i], (mirror + k + 3 * (t + k)) * 100 + mirror) << i;
    }
}

// Locals that every thread changes alike (one value for the block: the
// ping-pong index) and one that only some threads change, under a branch on
// the thread (per thread after all).
__global__ void alike_locals(int* out) {
    __shared__ int s[2][64];
    const unsigned t = threadIdx.x;
    int from = 0;
    int mine = 0;
    s[0][t] = int(t);
    __syncthreads();
    for (int r = 0; r < 3; ++r) {
        s[1 - from][t] = s[from][(t + 1) % blockDim.x] + 1;
        from = 1 - from;
        if (t % 4 == 0) {
            mine += 10;
        }
        __syncthreads();
    }
    out[t] = s[from][t] * 1000 + mine + from;
}

TEST(Fission, LocalsChangedAlikeByAllThreadsAndByOnlySome) {
    const int n = 64;
    managed<int> out(n);
    alike_locals<<<1, n>>>(out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < n; ++t) EXPECT_EQ(out.p[t], ((t + 3) % n + 3) * 1000 + (t % 4 == 0 ? 30 : 0) + 1) << t;
}

// Warp functions in branches on the thread that whole warps take: one warp
// in the middle of the block, the warps on both sides in the else, the last
// warp in a branch inside it; in 1-d and 2-d blocks of the same threads.
__global__ void branch_spans(int* out) {
    const unsigned t = threadIdx.x + threadIdx.y * blockDim.x;
    int v = int(t) * 3 + 1;
    if (t >= 32 && t < 64) {
        v = __shfl_down_sync(0xffffffffu, v, 1);
    } else {
        v = __shfl_xor_sync(0xffffffffu, v, 1);
        if (t >= 96) v += __shfl_up_sync(0xffffffffu, v, 2);
    }
    out[t] = v;
}

TEST(Fission, WarpFunctionsInBranchesThatWholeWarpsTake) {
    const int n = 128;
    std::vector<int> want(n), flipped(n);
    for (int t = 0; t < n; ++t) flipped[t] = (t ^ 1) * 3 + 1;
    for (int t = 0; t < n; ++t) {
        const int lane = t % 32;
        if (t >= 32 && t < 64) want[t] = (lane < 31 ? t + 1 : t) * 3 + 1;
        else want[t] = flipped[t] + (t >= 96 ? flipped[lane >= 2 ? t - 2 : t] : 0);
    }
    for (const dim3 block : {dim3(n), dim3(32, n / 32)}) {
        managed<int> out(n);
        branch_spans<<<1, block>>>(out.p);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        for (int t = 0; t < n; ++t) EXPECT_EQ(out.p[t], want[t]) << t << " in a block " << block.x << "x" << block.y;
    }
}

// Branches on a prefix of threadIdx.x between barriers, in a 2-d block (a
// prefix of each row): a bound that grows, one past part of the row, and -1
// compared signed (no thread) and unsigned (every thread).
__global__ void x_prefixes(int* out, int below, unsigned past) {
    __shared__ int s[4][32];
    const int x = int(threadIdx.x);
    s[threadIdx.y][x] = 0;
    __syncthreads();
    for (int step = 1; step <= 3; ++step) {
        if (x < step * 5) s[threadIdx.y][x] += step;
        __syncthreads();
        if (past >= threadIdx.x) s[threadIdx.y][x] += 10;
        __syncthreads();
        if (x <= below) s[threadIdx.y][x] += 100;
        __syncthreads();
        if (below >= threadIdx.x) s[threadIdx.y][x] += 1000;
        __syncthreads();
    }
    out[threadIdx.y * 32 + threadIdx.x] = s[threadIdx.y][x];
}

TEST(Fission, BranchesOnAPrefixOfEachRowOfThreads) {
    managed<int> out(128);
    x_prefixes<<<1, dim3(32, 4)>>>(out.p, -1, 20);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < 128; ++t) {
        const int x = t % 32;
        int want = 3000 + (x <= 20 ? 30 : 0);
        for (int step = 1; step <= 3; ++step) want += x < step * 5 ? step : 0;
        EXPECT_EQ(out.p[t], want) << t;
    }
}

// A block's sum through cooperative groups' syncs: the block's, the free
// function's, and a warp tile's inside a branch on the thread.
__global__ void group_syncs(const int* in, int* out) {
    namespace cg = cooperative_groups;
    __shared__ int s[64];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    const unsigned t = block.thread_rank();
    s[t] = in[blockIdx.x * 64 + t];
    block.sync();
    if (t < 32) s[t] += s[t + 32];
    cg::sync(block);
    if (t < 32) {
        for (unsigned h = 16; h > 0; h >>= 1) {
            if (t < h) s[t] += s[t + h];
            warp.sync();
        }
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

TEST(Fission, CooperativeGroupsSyncs) {
    const int blocks = 3;
    managed<int> in(64 * blocks), out(blocks);
    for (int i = 0; i < 64 * blocks; ++i) in.p[i] = i * i % 101;
    group_syncs<<<blocks, 64>>>(in.p, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int b = 0; b < blocks; ++b) {
        int want = 0;
        for (int i = b * 64; i < b * 64 + 64; ++i) want += in.p[i];
        EXPECT_EQ(out.p[b], want) << b;
    }
}

// A 2-d block: tiles of A and B through shared memory, two barriers a step.
constexpr int tile = 8;
__global__ void matmul(const int* a, const int* b, int* c, int n) {
    __shared__ int as[tile][tile], bs[tile][tile];
    const int row = int(blockIdx.y) * tile + int(threadIdx.y), col = int(blockIdx.x) * tile + int(threadIdx.x);
    int acc = 0;
    for (int m = 0; m < n / tile; ++m) {
        as[threadIdx.y][threadIdx.x] = a[row * n + m * tile + int(threadIdx.x)];
        bs[threadIdx.y][threadIdx.x] = b[(m * tile + int(threadIdx.y)) * n + col];
        __syncthreads();
        for (int k = 0; k < tile; ++k) acc += as[threadIdx.y][k] * bs[k][threadIdx.x];
        __syncthreads();
    }
    c[row * n + col] = acc;
}

TEST(Fission, TiledMatrixProductIn2dBlocks) {
    const int n = 32;
    managed<int> a(n * n), b(n * n), c(n * n);
    for (int i = 0; i < n * n; ++i) a.p[i] = i % 5 - 2, b.p[i] = i % 7 - 3;
    matmul<<<dim3(n / tile, n / tile), dim3(tile, tile)>>>(a.p, b.p, c.p, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            int want = 0;
            for (int k = 0; k < n; ++k) want += a.p[i * n + k] * b.p[k * n + j];
            ASSERT_EQ(c.p[i * n + j], want) << i << "," << j;
        }
}

// Inclusive scan in dynamic shared memory, stopping early on a flag the
// whole block reads (a uniform break), and a whole-block uniform return.
__global__ void scan(const int* in, int* out, int stop_at, int skip_block) {
    extern __shared__ int s[];
    __shared__ int done;
    if (int(blockIdx.x) == skip_block) return;
    const unsigned t = threadIdx.x;
    s[t] = in[blockIdx.x * blockDim.x + t];
    if (t == 0) done = 0;
    __syncthreads();
    for (unsigned d = 1; d < blockDim.x; d *= 2) {
        const int v = t >= d ? s[t - d] : 0;
        __syncthreads();
        s[t] += v;
        if (t == 0 && int(d) >= stop_at) done = 1;
        __syncthreads();
        if (done) break;
    }
    out[blockIdx.x * blockDim.x + t] = s[t];
}

TEST(Fission, ScanWithDynamicSharedMemoryAUniformBreakAndReturn) {
    const int threads = 128, blocks = 3;
    managed<int> in(threads * blocks), out(threads * blocks, -7);
    for (int i = 0; i < threads * blocks; ++i) in.p[i] = i % 9 + 1;
    scan<<<blocks, threads, threads * sizeof(int)>>>(in.p, out.p, 1 << 20, 1);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int b = 0; b < blocks; ++b) {
        int run = 0;
        for (int t = 0; t < threads; ++t) {
            run += in.p[b * threads + t];
            EXPECT_EQ(out.p[b * threads + t], b == 1 ? -7 : run) << b << "," << t;
        }
    }
    scan<<<1, threads, threads * sizeof(int)>>>(in.p, out.p, 2, -1);  // stops after d = 1, 2
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < threads; ++t) {
        int want = 0;
        for (int u = t - 3; u <= t; ++u) want += u >= 0 ? in.p[u] : 0;
        EXPECT_EQ(out.p[t], want) << t;
    }
}

// A grid-stride loop (interleaved across the block's threads) that
// continues and breaks on the element.
__global__ void grid_stride(int* y, int n, int stop) {
    for (int i = int(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += int(blockDim.x * gridDim.x)) {
        if (i % 5 == 0) continue;
        if (y[i] == stop) break;
        y[i] = 2 * y[i] + 1;
    }
}

TEST(Fission, GridStrideLoopWithContinueAndBreak) {
    const int n = 5000, blocks = 4, threads = 96, stride = blocks * threads;
    managed<int> y(n);
    for (int i = 0; i < n; ++i) y.p[i] = i;
    grid_stride<<<blocks, threads>>>(y.p, n, 1234);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i) {
        bool stopped = false;  // the thread of i met 1234 at an earlier element
        for (int j = i % stride; j < i; j += stride) stopped = stopped || (j % 5 != 0 && j == 1234);
        const bool changed = i % 5 != 0 && i != 1234 && !stopped;
        EXPECT_EQ(y.p[i], changed ? 2 * i + 1 : i) << i;
    }
}

// A store through a null pointer in a fissioned kernel stops the launch as
// in any other.
__global__ void wild(int* p) {
    __shared__ int s[32];
    s[threadIdx.x] = int(threadIdx.x);
    __syncthreads();
    if (threadIdx.x == 5) p[threadIdx.x] = s[0];
}

#if defined(__SANITIZE_THREAD__)
constexpr bool under_tsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool under_tsan = true;
#else
constexpr bool under_tsan = false;
#endif
#else
constexpr bool under_tsan = false;
#endif

TEST(Fission, AFaultStopsTheLaunchWithTheStickyErrorAndNamesTheKernelAndBlock) {
#if defined(FISSION_TEST_ON_FIBERS)
    if (under_tsan) GTEST_SKIP() << "ThreadSanitizer cannot follow the jump off an abandoned fiber";
#endif
    testing::internal::CaptureStderr();
    wild<<<dim3(1, 2), 32>>>(nullptr);
    const cudaError_t e = cudaDeviceSynchronize();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, cudaErrorIllegalAddress);
    EXPECT_NE(report.find("in kernel wild, block (0,"), std::string::npos) << report;
    // the loop calls nothing, so it keeps no thread index; the fibers name it
    EXPECT_TRUE(report.find("thread unknown") != std::string::npos || report.find("thread (5,0,0)") != std::string::npos)
        << report;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

}  // namespace
