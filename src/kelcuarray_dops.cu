#include "vudevide3/kelcuarray_dops.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

#include "device_array.hpp"
#include "vudevide3/kelcu_random.hpp"

namespace didevad {

namespace {

// ---- kernel helpers ----

// Global index and grid stride of the calling thread, in 64 bits so that the
// grid-stride loops cannot overflow for any launchable grid.
__device__ inline long long global_index() { return static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; }
__device__ inline long long grid_stride() { return static_cast<long long>(blockDim.x) * gridDim.x; }

// ---- host helpers ----

// The errors one call reports with its single line. A failure of the call's
// own runtime work wins; otherwise an error that earlier work on this thread
// left pending is reported, as the runtime's last error would show it.
class call_report {
   public:
    explicit call_report(const char* name) : name_(name), earlier_(cudaGetLastError()) {}

    // Records e as the call's failure if it is the first; true on success.
    bool check(cudaError_t e) {
        if (e != cudaSuccess && own_ == cudaSuccess) own_ = e;
        return e == cudaSuccess;
    }

    // After a launch: waits for the device and records a launch or execution
    // failure. The launch itself leaves its error only in the last error.
    bool check_kernel() {
        const cudaError_t sync = cudaDeviceSynchronize();
        const cudaError_t last = cudaGetLastError();
        return check(last != cudaSuccess ? last : sync);
    }

    // Prints the line, if any, and leaves the thread with no pending error.
    void print() {
        cudaGetLastError();
        const cudaError_t e = own_ != cudaSuccess ? own_ : earlier_;
        if (e != cudaSuccess) std::printf("%s error: %s\n", name_, cudaGetErrorString(e));
    }

   private:
    const char* name_;
    cudaError_t earlier_;
    cudaError_t own_ = cudaSuccess;
};


// A host array and its device twin of the same length. The host side is
// zeroed, so it never holds indeterminate values.
template <typename T>
struct mirrored_array {
    std::unique_ptr<T[]> host;
    detail::device_array<T> dev;
    std::size_t count = 0;

    cudaError_t allocate(std::size_t n) {
        count = n;
        host.reset(new (std::nothrow) T[n]());
        if (!host) return cudaErrorMemoryAllocation;
        return dev.allocate(n);
    }
    cudaError_t to_host() { return cudaMemcpy(host.get(), dev.get(), count * sizeof(T), cudaMemcpyDeviceToHost); }
    cudaError_t to_device() { return cudaMemcpy(dev.get(), host.get(), count * sizeof(T), cudaMemcpyHostToDevice); }
};

detail::launch_geometry sqrt_geometry(int n, int one_thread_up_to, int blocks) {
    if (n <= one_thread_up_to) return {1, 1};
    const int side = static_cast<int>(std::sqrt(static_cast<float>(n / blocks)));
    return {blocks, std::max(std::min(side, 512), 1)};
}

// A fill's grid is refused when a factor is negative or the thread count
// does not fit in an int (the seed table has one entry per thread).
bool thread_count_fits(int nblocks, int nthreads) {
    return nblocks >= 0 && nthreads >= 0 && static_cast<long long>(nblocks) * nthreads <= INT_MAX;
}

void report_refused_geometry(const char* name) {
    std::printf("%s error: %s\n", name, cudaGetErrorString(cudaErrorInvalidConfiguration));
}

}  // namespace

namespace detail {

launch_geometry dbuff_sum_geometry(int n) { return sqrt_geometry(n, 100, 10); }
launch_geometry dbuff_minmax_geometry(int n) { return sqrt_geometry(n, 25, 25); }

}  // namespace detail

// ---- reductions ----

template <typename T>
__global__ void dbuff_sum_kf(T* buf, int n, T* partial) {
    const long long first = global_index(), stride = grid_stride();
    T acc = T(0);
    for (long long i = first; i < n; i += stride) acc = acc + buf[i];
    partial[first] = acc;
}

template <typename T>
__global__ void dbuff_minmax_kf(T* buf, int n, T* maxima, T* minima) {
    const long long first = global_index(), stride = grid_stride();
    if (first >= n) return;
    T hi = buf[first], lo = hi;
    for (long long i = first + stride; i < n; i += stride) {
        const T v = buf[i];
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    }
    maxima[first] = hi;
    minima[first] = lo;
}

template <typename T>
detail::checked_result<detail::buffer_element, T, T> dbuff_sum(T* buf, int n) {
    if (buf == nullptr || n < 1) return T(0);
    const detail::launch_geometry g = detail::dbuff_sum_geometry(n);
    const std::size_t count = static_cast<std::size_t>(g.blocks) * static_cast<std::size_t>(g.threads);
    call_report report("kelcu::dbuff_sum");
    T sum = T(0);
    mirrored_array<T> partial;
    if (report.check(partial.allocate(count))) {
        kelcu_launch(dbuff_sum_kf<T>, g.blocks, g.threads, buf, n, partial.dev.get());
        if (report.check_kernel() && report.check(partial.to_host())) {
            // Index order: the same buffer always gives the same bits.
            for (std::size_t j = 0; j < count; ++j) sum = sum + partial.host[j];
        }
    }
    report.print();
    return sum;
}

template <typename T>
detail::checked_result<detail::buffer_element, T, void> dbuff_minmax(T* buf, int n, T* min_out, T* max_out) {
    T lo = T(0), hi = T(0);
    if (buf != nullptr && n > 0) {
        const detail::launch_geometry g = detail::dbuff_minmax_geometry(n);
        const std::size_t count = static_cast<std::size_t>(g.blocks) * static_cast<std::size_t>(g.threads);
        call_report report("kelcu::dbuff_minmax");
        mirrored_array<T> maxima, minima;
        if (report.check(maxima.allocate(count)) && report.check(minima.allocate(count))) {
            kelcu_launch(dbuff_minmax_kf<T>, g.blocks, g.threads, buf, n, maxima.dev.get(), minima.dev.get());
            if (report.check_kernel() && report.check(maxima.to_host()) && report.check(minima.to_host())) {
                // The geometry gives every thread an element, so every entry
                // is set. Strict comparisons skip NaN partials.
                hi = maxima.host[0];
                lo = minima.host[0];
                for (std::size_t j = 1; j < count; ++j) {
                    if (maxima.host[j] > hi) hi = maxima.host[j];
                    if (minima.host[j] < lo) lo = minima.host[j];
                }
            }
        }
        report.print();
    }
    if (max_out != nullptr) *max_out = hi;
    if (min_out != nullptr) *min_out = lo;
}

template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);

// ---- fills ----

template <typename T>
__global__ void dbuff_setall_kf(T* buf, int n, T value) {
    const long long stride = grid_stride();
    for (long long i = global_index(); i < n; i += stride) buf[i] = value;
}

template <typename T>
detail::checked_result<detail::buffer_element, T, void> dbuff_setall(T* buf, int n, T value, int nblocks,
                                                                    int nthreads) {
    constexpr const char* name = "kelcu::dbuff_setall";
    if (buf == nullptr || n <= 0) return;
    if (!thread_count_fits(nblocks, nthreads)) return report_refused_geometry(name);
    call_report report(name);
    kelcu_launch(dbuff_setall_kf<T>, nblocks, nthreads, buf, n, value);
    report.check_kernel();
    report.print();
}

template void dbuff_setall<float>(float*, int, float, int, int);
template __global__ void dbuff_setall_kf<float>(float*, int, float);

namespace {

// The draws of the random fills: a state type, the step that builds the seed
// chain on the host, the state a null seed stands for, and the per-element
// draw of the kernels.
struct uniform32 {
    using state = int;
    static constexpr state null_seed = 1;
    static void step(state* s) { dpr32_nextseed(s); }
    __host__ __device__ static float draw(state* s) { return dpr32_randf(s); }
};
struct normal32 : uniform32 {
    __host__ __device__ static float draw(state* s) { return dpr32_randnf(s); }
};
struct uniform64 {
    using state = std::int64_t;
    static constexpr state null_seed = 0;
    static void step(state* s) { dpr64_nextseed(s); }
    __host__ __device__ static float draw(state* s) { return dpr64_randf(s); }
};

// Thread I starts from table[I]; element I + k*S gets its (k+1)-th draw.
template <typename Draw>
__device__ void draw_slice(float* buf, int n, const typename Draw::state* table) {
    const long long first = global_index(), stride = grid_stride();
    typename Draw::state s = table[first];
    for (long long i = first; i < n; i += stride) buf[i] = Draw::draw(&s);
}

// table[j] = step(table[j-1] + j + 1), from `start`; the addition wraps (in
// the unsigned twin of the state type). Returns the last value, or `start`
// for an empty table.
template <typename Draw>
typename Draw::state build_seed_chain(typename Draw::state start, typename Draw::state* table, std::size_t count) {
    using S = typename Draw::state;
    using U = std::make_unsigned_t<S>;
    S s = start;
    for (std::size_t j = 0; j < count; ++j) {
        s = static_cast<S>(static_cast<U>(s) + static_cast<U>(j) + U(1));
        Draw::step(&s);
        table[j] = s;
    }
    return s;
}

template <typename Draw>
using fill_kernel = void (*)(float*, int, typename Draw::state*);

// The kernel is a template argument so the host build can inline it into
// its loop over emulated threads.
template <typename Draw, fill_kernel<Draw> kernel>
void random_fill(const char* name, float* buf, int n, typename Draw::state* seed, int nblocks,
                 int nthreads) {
    if (buf == nullptr || n <= 0) return;
    if (!thread_count_fits(nblocks, nthreads)) return report_refused_geometry(name);
    const std::size_t count = static_cast<std::size_t>(nblocks) * static_cast<std::size_t>(nthreads);
    call_report report(name);
    mirrored_array<typename Draw::state> table;
    // An empty grid needs no table: the runtime refuses its launch.
    if (count == 0 || report.check(table.allocate(count))) {
        const typename Draw::state start = seed != nullptr ? *seed : Draw::null_seed;
        const typename Draw::state last = build_seed_chain<Draw>(start, table.host.get(), count);
        const bool sent = count == 0 || report.check(table.to_device());
        // Stored before the launch: the next call continues the chain even
        // when this launch fails.
        if (seed != nullptr) *seed = last;
        // Without its table the kernel would draw from undefined states.
        if (sent) {
            kelcu_launch(kernel, nblocks, nthreads, buf, n, table.dev.get());
            report.check_kernel();
        }
    }
    report.print();
}

}  // namespace

__global__ void dbuff_rand_dpr32_kf(float* buf, int n, int* table) { draw_slice<uniform32>(buf, n, table); }
__global__ void dbuff_rand_dpr32n_kf(float* buf, int n, int* table) { draw_slice<normal32>(buf, n, table); }
__global__ void dbuff_rand_dpr64_kf(float* buf, int n, std::int64_t* table) { draw_slice<uniform64>(buf, n, table); }

void dbuff_rand_dpr32(float* buf, int n, int* seed, int nblocks, int nthreads) {
    random_fill<uniform32, dbuff_rand_dpr32_kf>("kelcu::dbuff_rand_dpr32", buf, n, seed, nblocks, nthreads);
}

// The normal fill reports with the uniform fill's name.
void dbuff_rand_dpr32n(float* buf, int n, int* seed, int nblocks, int nthreads) {
    random_fill<normal32, dbuff_rand_dpr32n_kf>("kelcu::dbuff_rand_dpr32", buf, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float* buf, int n, std::int64_t* seed, int nblocks, int nthreads) {
    random_fill<uniform64, dbuff_rand_dpr64_kf>("kelcu::dbuff_rand_dpr64", buf, n, seed, nblocks, nthreads);
}

}  // namespace didevad
