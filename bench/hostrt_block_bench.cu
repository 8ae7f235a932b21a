// What block-level features cost on the CPU runtime: a block barrier per
// thread, a shared-memory tree reduction beside an OpenMP reduction, and the
// general launch of barrier-free kernels beside plain loops. Each case sits
// beside its baseline in the same run; the ratios and the barrier's cost per
// thread are printed at the end.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/vudevide3.hpp"

#if defined(VUDEVIDE3_BACKEND_HOST)
#include <sys/mman.h>

#include <boost/context/detail/fcontext.hpp>
#endif

namespace {

constexpr unsigned n24 = 1u << 24;
constexpr unsigned block = 256;

float* device_floats(unsigned n, float value) {
    float* p = nullptr;
    cudaMalloc(&p, sizeof(float) * n);
    std::vector<float> h(n, value);
    cudaMemcpy(p, h.data(), sizeof(float) * n, cudaMemcpyHostToDevice);
    return p;
}

float* input() {
    static float* p = device_floats(n24, 1.0f);
    return p;
}
float* output() {
    static float* p = device_floats(n24, 0.0f);
    return p;
}

// The team size the last launch ran on, as seen by its first thread, and
// the team each barrier case ran on (the runtime sizes teams from the load).
std::atomic<int> team{1};
int team_store = 1, team_barrier = 1;

__device__ void note_team() {
#if defined(VUDEVIDE3_BACKEND_HOST)
    if (blockIdx.x == 0 && threadIdx.x == 0) team.store(omp_get_num_threads(), std::memory_order_relaxed);
#endif
}

__global__ void store_kf(float* out) {
    note_team();
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = float(i);
}

__global__ void store_barrier_kf(float* out) {
    note_team();
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = float(i);
    __syncthreads();
}

__global__ void empty_kf() {}

// One partial sum per block of 256 threads.
__global__ void tree_sum_kf(const float* in, float* partial) {
    __shared__ float s[block];
    const unsigned t = threadIdx.x;
    s[t] = in[blockIdx.x * block + t];
    __syncthreads();
    for (unsigned half = block / 2; half > 0; half /= 2) {
        if (t < half) s[t] += s[t + half];
        __syncthreads();
    }
    if (t == 0) partial[blockIdx.x] = s[0];
}

// The same sum with warp shuffles and one barrier.
__global__ void warp_sum_kf(const float* in, float* partial) {
    __shared__ float warps[block / 32];
    const unsigned t = threadIdx.x;
    float v = in[blockIdx.x * block + t];
    for (int off = 16; off > 0; off /= 2) v += __shfl_down_sync(0xffffffffu, v, off);
    if (t % 32 == 0) warps[t / 32] = v;
    __syncthreads();
    if (t == 0) {
        float s = 0;
        for (unsigned w = 0; w < block / 32; ++w) s += warps[w];
        partial[blockIdx.x] = s;
    }
}

// ---- the barrier's cost per thread ----

void BM_store(benchmark::State& st) {
    float* out = output();
    for (auto _ : st) {
        kelcu_launch_kernel(store_kf, n24 / block, block, 0, 0, out);
        cudaDeviceSynchronize();
    }
    st.counters["team"] = team_store = team.load();
}
BENCHMARK(BM_store)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_store_barrier(benchmark::State& st) {
    float* out = output();
    for (auto _ : st) {
        kelcu_launch_kernel(store_barrier_kf, n24 / block, block, 0, 0, out);
        cudaDeviceSynchronize();
    }
    st.counters["team"] = team_barrier = team.load();
}
BENCHMARK(BM_store_barrier)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(VUDEVIDE3_BACKEND_HOST)
// The floor under any barrier on fibers switched with Boost.Context: blocks
// of 256 threads, each on its own fiber, that store, switch straight to the
// next thread (the barrier), are resumed in order and switch on as they end.
// No scheduler, no bookkeeping, every switch in one frame: what the runtime's
// barrier costs beyond this is its own.
namespace fiber_floor {

namespace bc = boost::context::detail;
constexpr std::size_t stack_bytes = std::size_t(64) << 10;

struct model {
    bc::fcontext_t fc[block] = {};
    bc::fcontext_t home = nullptr;
    unsigned current = 0, blk = 0;
    float* out = nullptr;
};
model m;

// A fiber's stack, unmapped when the case ends (its fiber parked for good).
class fiber_stack {
   public:
    fiber_stack()
        : p_(mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~fiber_stack() {
        if (ok()) munmap(p_, stack_bytes);
    }
    fiber_stack(const fiber_stack&) = delete;
    fiber_stack& operator=(const fiber_stack&) = delete;
    bool ok() const { return p_ != MAP_FAILED; }
    // A context that starts `fn` `below` bytes under the stack's top.
    bc::fcontext_t context(void (*fn)(bc::transfer_t), std::size_t below = 0) const {
        return bc::make_fcontext(static_cast<char*>(p_) + stack_bytes - below, stack_bytes - 8192, fn);
    }

   private:
    void* p_;
};

inline __attribute__((always_inline)) void go(unsigned next, bc::fcontext_t* save) {
    const bc::fcontext_t to = next < block ? m.fc[next] : m.home;
    if (next < block) m.fc[next] = nullptr;
    m.current = next;
    const bc::transfer_t t = bc::jump_fcontext(to, save);
    *static_cast<bc::fcontext_t*>(t.data) = t.fctx;
}

void entry(bc::transfer_t t) {
    *static_cast<bc::fcontext_t*>(t.data) = t.fctx;
    for (;;) {
        const unsigned me = m.current;
        m.out[m.blk * block + me] = float(me);
        go(me + 1 < block ? me + 1 : 0, &m.fc[me]);  // the barrier: the last one resumes thread 0
        go(me + 1, &m.fc[me]);                       // ended: the next one, or home after the last
    }
}

void BM_fiber_floor(benchmark::State& st) {
    std::vector<fiber_stack> stacks(block);
    for (unsigned t = 0; t < block; ++t) {
        if (!stacks[t].ok()) return st.SkipWithError("no memory for the fibers' stacks");
        m.fc[t] = stacks[t].context(entry, (t * 11 % 64) * 64);  // tops spread over cache sets
    }
    m.out = output();
    for (auto _ : st) {
        for (m.blk = 0; m.blk < n24 / block; ++m.blk) go(0, &m.home);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_fiber_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// One Boost.Context switch between two fibers that do nothing else: each
// iteration is two switches.
bc::fcontext_t partner = nullptr;

void bounce(bc::transfer_t t) {
    for (;;) t = bc::jump_fcontext(t.fctx, nullptr);
}

void BM_fiber_switch_pair(benchmark::State& st) {
    const fiber_stack stack;
    if (!stack.ok()) return st.SkipWithError("no memory for the fiber's stack");
    partner = stack.context(bounce);
    for (auto _ : st) partner = bc::jump_fcontext(partner, nullptr).fctx;
}
BENCHMARK(BM_fiber_switch_pair);

}  // namespace fiber_floor
#endif

// ---- barrier-free kernels through the general launch ----

void BM_launch_kernel_empty(benchmark::State& st) {
    for (auto _ : st) kelcu_launch_kernel(empty_kf, 1, 1, 0, 0);
}
BENCHMARK(BM_launch_kernel_empty);

void BM_store_omp(benchmark::State& st) {
    static std::vector<float> h(n24);
    for (auto _ : st) {
        float* p = h.data();
#pragma omp parallel for schedule(static)
        for (unsigned i = 0; i < n24; ++i) p[i] = float(i);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_store_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- reductions of 2^24 floats ----

void BM_tree_sum(benchmark::State& st) {
    const float* in = input();
    float* partial = output();
    for (auto _ : st) {
        kelcu_launch(tree_sum_kf, n24 / block, block, in, partial);
        cudaDeviceSynchronize();
    }
}
BENCHMARK(BM_tree_sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_warp_sum(benchmark::State& st) {
    const float* in = input();
    float* partial = output();
    for (auto _ : st) {
        kelcu_launch(warp_sum_kf, n24 / block, block, in, partial);
        cudaDeviceSynchronize();
    }
}
BENCHMARK(BM_warp_sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sum_omp(benchmark::State& st) {
    static std::vector<float> h(n24, 1.0f);
    for (auto _ : st) {
        const float* p = h.data();
        float s = 0;
#pragma omp parallel for reduction(+ : s) schedule(static)
        for (unsigned i = 0; i < n24; ++i) s += p[i];
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_sum_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    omp_set_dynamic(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nratio (case time / baseline time):\n");
    const bench::pair_list pairs = {
        {"BM_store", "BM_store_omp"},
        {"BM_store_barrier", "BM_store"},
        {"BM_tree_sum", "BM_sum_omp"},
        {"BM_warp_sum", "BM_sum_omp"},
    };
    for (const auto& [c, b] : pairs) {
        if (!rep.ns.count(c) || !rep.ns.count(b) || rep.ns[b] <= 0) continue;
        std::printf("  %-40s / %-28s = %7.2f\n", c.c_str(), b.c_str(), rep.ns[c] / rep.ns[b]);
    }
    if (rep.ns.count("BM_store") && rep.ns.count("BM_store_barrier")) {
        // CPU time a barrier adds per emulated thread: each case's wall time
        // times its team, the difference over the threads.
        const double per_thread =
            (rep.ns["BM_store_barrier"] * team_barrier - rep.ns["BM_store"] * team_store) / double(n24);
        std::printf("  __syncthreads CPU cost per thread (teams of %d and %d): %.2f ns\n", team_barrier, team_store,
                    per_thread);
    }
    if (rep.ns.count("BM_fiber_switch_pair"))
        std::printf("  one Boost.Context switch: %.2f ns\n", rep.ns["BM_fiber_switch_pair"] / 2);
    if (rep.ns.count("BM_fiber_floor")) {
        // One thread runs the model: its time per emulated thread is CPU time.
        std::printf("  fiber floor (store, two Boost.Context switches) per thread: %.2f ns\n",
                    rep.ns["BM_fiber_floor"] / double(n24));
    }
    benchmark::Shutdown();
    return 0;
}
