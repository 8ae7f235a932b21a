// Self-checks of the seeded generators: the first states, a kernel against
// the host bit for bit, and the moments of a million draws.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_array.hpp"
#include "vudevide3/kelcu_random.hpp"
#include "vudevide3/selfcheck.hpp"

namespace didevad {

namespace {

// Geometry of the kernel comparison: a few blocks, several threads each, so
// the thread index really selects the seed.
constexpr int compare_blocks = 4;
constexpr int compare_block_threads = 16;
constexpr int compare_threads = compare_blocks * compare_block_threads;
constexpr int compare_draws = 1000;
constexpr int moment_draws = 1000000;
constexpr int listed_states = 5;

// What the self-checks need to know of one generator. `draw` maps the k-th
// draw of a thread to a double exactly, so one comparison serves both.
struct dpr32_check {
    using state = int;
    static constexpr const char* name = "dpr32";
    static constexpr state seed = 16;
    __host__ __device__ static double draw(state* s, int) { return dpr32_randf(s); }
    // The first threads start from the extreme seeds; the others from spread
    // values (the wrap to a negative int is the intent here).
    static state thread_seed(int t) {
        const state extremes[] = {INT_MIN, INT_MAX, -1, 0};
        if (t < 4) return extremes[t];
        return static_cast<state>(static_cast<std::uint32_t>(t) * 2654435761u);
    }
    static void step(state* s) { dpr32_nextseed(s); }
};

struct dpr64_check {
    using state = std::int64_t;
    static constexpr const char* name = "dpr64";
    static constexpr state seed = 1;
    // Alternates the two uniform draws so both are compared.
    __host__ __device__ static double draw(state* s, int k) {
        return k % 2 == 0 ? dpr64_randd(s) : static_cast<double>(dpr64_randf(s));
    }
    // Extreme seeds first, then seeds far beyond the range where the first
    // product wraps.
    static state thread_seed(int t) {
        const state extremes[] = {INT64_MIN, INT64_MAX, -1, state{1} << 62};
        if (t < 4) return extremes[t];
        return static_cast<state>(static_cast<std::uint64_t>(t) * 0x9E3779B97F4A7C15ull);
    }
    static void step(state* s) { dpr64_nextseed(s); }
};

// Every thread draws `ndraws` values from its own seed, then leaves its
// final state.
template <typename G>
__global__ void test_dprg_kf(const typename G::state* seeds, typename G::state* states, double* values, int nthreads,
                             int ndraws) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= nthreads) return;
    typename G::state s = seeds[t];
    for (int k = 0; k < ndraws; ++k) values[std::size_t(t) * std::size_t(ndraws) + std::size_t(k)] = G::draw(&s, k);
    states[t] = s;
}


// States and values drawn by every thread.
template <typename G>
struct draw_record {
    std::vector<typename G::state> states;
    std::vector<double> values;
    explicit draw_record(int nthreads, int ndraws)
        : states(std::size_t(nthreads)), values(std::size_t(nthreads) * std::size_t(ndraws)) {}
};

template <typename G>
draw_record<G> draw_on_host(const std::vector<typename G::state>& seeds, int ndraws) {
    const int nthreads = static_cast<int>(seeds.size());
    draw_record<G> r(nthreads, ndraws);
    for (int t = 0; t < nthreads; ++t) {
        typename G::state s = seeds[std::size_t(t)];
        for (int k = 0; k < ndraws; ++k)
            r.values[std::size_t(t) * std::size_t(ndraws) + std::size_t(k)] = G::draw(&s, k);
        r.states[std::size_t(t)] = s;
    }
    return r;
}

// Runs the same draws in a kernel; any runtime failure is returned and
// leaves `out` incomplete.
template <typename G>
cudaError_t draw_on_device(const std::vector<typename G::state>& seeds, int ndraws, draw_record<G>& out) {
    using S = typename G::state;
    const int nthreads = static_cast<int>(seeds.size());
    const std::size_t nvalues = out.values.size();
    detail::device_array<S> dseeds, dstates;
    detail::device_array<double> dvalues;
    cudaError_t err = dseeds.allocate(seeds.size());
    if (err == cudaSuccess) err = dstates.allocate(seeds.size());
    if (err == cudaSuccess) err = dvalues.allocate(nvalues);
    if (err == cudaSuccess)
        err = cudaMemcpy(dseeds.get(), seeds.data(), seeds.size() * sizeof(S), cudaMemcpyHostToDevice);
    if (err != cudaSuccess) return err;
    kelcu_launch(test_dprg_kf<G>, compare_blocks, compare_block_threads, dseeds.get(), dstates.get(), dvalues.get(),
                 nthreads, ndraws);
    err = cudaDeviceSynchronize();
    const cudaError_t launch_err = cudaGetLastError();
    if (err == cudaSuccess) err = launch_err;
    if (err == cudaSuccess)
        err = cudaMemcpy(out.states.data(), dstates.get(), seeds.size() * sizeof(S), cudaMemcpyDeviceToHost);
    if (err == cudaSuccess)
        err = cudaMemcpy(out.values.data(), dvalues.get(), nvalues * sizeof(double), cudaMemcpyDeviceToHost);
    return err;
}

// Elements of two equally long vectors whose bit patterns differ.
template <typename T>
int count_differences(const std::vector<T>& a, const std::vector<T>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof(T)) != 0 ? 1 : 0;
    return n;
}

// One line: does a kernel reproduce the host's states and values bit for bit?
template <typename G>
void print_kernel_comparison() {
    std::vector<typename G::state> seeds(compare_threads);
    for (int t = 0; t < compare_threads; ++t) seeds[std::size_t(t)] = G::thread_seed(t);
    const draw_record<G> host = draw_on_host<G>(seeds, compare_draws);
    draw_record<G> dev(compare_threads, compare_draws);
    std::printf("%s kernel vs host, %d threads x %d draws: ", G::name, compare_threads, compare_draws);
    const cudaError_t err = draw_on_device<G>(seeds, compare_draws, dev);
    if (err != cudaSuccess) {
        cudaGetLastError();  // reported here; later checks start clean
        std::printf("not compared (%s)\n", cudaGetErrorString(err));
        return;
    }
    const int dstates = count_differences(host.states, dev.states);
    const int dvalues = count_differences(host.values, dev.values);
    if (dstates == 0 && dvalues == 0) {
        std::printf("states and uniforms bit-identical\n");
    } else {
        std::printf("states differ in %d of %zu, uniforms differ in %d of %zu\n", dstates, host.states.size(), dvalues,
                    host.values.size());
    }
}

template <typename G>
void print_first_states() {
    typename G::state s = G::seed;
    std::printf("%s states from seed %lld:", G::name, static_cast<long long>(s));
    for (int i = 0; i < listed_states; ++i) {
        G::step(&s);
        std::printf(" %lld", static_cast<long long>(s));
    }
    std::printf("\n");
}

// Sample mean and variance of n draws (Welford's update, stable in one pass).
template <typename S, typename Draw>
void print_moments(const char* label, S seed, Draw draw, double ideal_mean, double ideal_variance) {
    double mean = 0.0, m2 = 0.0;
    S s = seed;
    for (int i = 1; i <= moment_draws; ++i) {
        const double x = draw(&s);
        const double delta = x - mean;
        mean += delta / i;
        m2 += delta * (x - mean);
    }
    std::printf("%-12s %d draws: mean %.6f (ideal %.6f), variance %.6f (ideal %.6f)\n", label, moment_draws, mean,
                ideal_mean, m2 / moment_draws, ideal_variance);
}

// Number of steps until the state after the first step comes back. The step
// is a bijection of [0, 2^32 - 2], so the loop ends within that many steps.
std::int64_t dpr64_period(std::int64_t seed) {
    std::int64_t first = seed;
    dpr64_nextseed(&first);
    std::int64_t s = first, n = 0;
    do {
        dpr64_nextseed(&s);
        ++n;
    } while (s != first && n < random_dpr64_mod);
    return n;
}

}  // namespace

void test_dprg32() {
    print_first_states<dpr32_check>();
    print_kernel_comparison<dpr32_check>();
    print_moments(
        "dpr32_randf", dpr32_check::seed, [](int* s) { return double(dpr32_randf(s)); }, 0.5, 1.0 / 12.0);
    print_moments(
        "dpr32_randnf", dpr32_check::seed, [](int* s) { return double(dpr32_randnf(s)); }, 0.0, 1.0);
}

void test_dprg64() {
    print_first_states<dpr64_check>();
    print_kernel_comparison<dpr64_check>();
    print_moments(
        "dpr64_randd", dpr64_check::seed, [](std::int64_t* s) { return dpr64_randd(s); }, 0.5, 1.0 / 12.0);
    print_moments(
        "dpr64_randf", dpr64_check::seed, [](std::int64_t* s) { return double(dpr64_randf(s)); }, 0.5, 1.0 / 12.0);
    // The modulus 2^32 - 1 is not prime and the multiplier does not meet the
    // full-period conditions, so the cycle is short: worth showing.
    std::printf("dpr64 period from seed %lld: %lld states\n", static_cast<long long>(dpr64_check::seed),
                static_cast<long long>(dpr64_period(dpr64_check::seed)));
}

}  // namespace didevad
