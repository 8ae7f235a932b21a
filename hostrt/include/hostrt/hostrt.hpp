// hostrt: a CPU implementation of the part of the CUDA runtime that vudevide3
// uses, so the same kernel sources run on machines without a GPU.
//
// What it gives:
//  - the CUDA qualifiers and built-in index variables (threadIdx, blockIdx,
//    blockDim, gridDim), set for each emulated GPU thread;
//  - cudaError_t with CUDA's numbers and texts, and the runtime calls with
//    CUDA's documented behaviour;
//  - "device memory": host memory tracked in a registry, so that copies and
//    launches that reach outside a live allocation fail with an error code
//    instead of corrupting memory;
//  - synchronous, validated kernel launches run on an OpenMP team.
//
// Limits: kernels must not use shared memory or block barriers
// (__syncthreads): emulated threads run one after another inside a chunk, so
// a barrier could never be met. Only the default stream exists; every launch
// has finished when it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline

struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorIllegalAddress = 700,
};
using cudaError = cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// The built-in variables of the emulated thread that runs on this host thread.
inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};

cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

// The typed overload C++ callers know from the CUDA headers.
template <typename T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

namespace hostrt {

// ---- controls for tests and users (not CUDA API) ----

// Number of emulated devices (default 1; 0 makes every device call fail with
// cudaErrorNoDevice). Devices share the host's memory but the registry keeps
// which device each allocation belongs to.
void set_device_count(int n);
int device_count();

enum class api { malloc, memcpy };
// Make the n-th next call (n = 1: the very next) of the given API on the
// calling host thread fail with `code`, doing nothing else. n <= 0 or
// code == cudaSuccess cancels a pending injection.
void inject_fault(api which, int nth, cudaError_t code);
void clear_faults();

// Live device allocations over all devices and threads.
std::size_t live_allocations();
std::size_t live_bytes();

// Device of the live allocation holding p, or -1 when p is not device memory.
int device_of(const void* p);

// True when [p, p + bytes) lies inside one live allocation of `device`
// (any device when device < 0). bytes == 0 asks about p alone.
bool is_device_range(const void* p, std::size_t bytes, int device = -1);

// ---- launch machinery ----

namespace detail {

// Sets the calling thread's error state for a failed call and returns it.
cudaError_t fail(cudaError_t e);
// Records an error raised "on the device": seen by the last error at once
// and returned by the next cudaDeviceSynchronize.
void raise_kernel_error(cudaError_t e);
cudaError_t check_launch_config(dim3 grid, dim3 block);
int current_device_checked(cudaError_t* err);

// Runs body(first, last) over [0, total) split into contiguous chunks, one
// per worker of an OpenMP team; small ranges run on the calling thread.
void parallel_chunks(std::uint64_t total, void (*body)(void*, std::uint64_t, std::uint64_t), void* ctx);

template <typename P>
bool pointer_arg_ok(const P& p, int device) {
    if constexpr (std::is_pointer_v<P>) {
        return p == nullptr || is_device_range(static_cast<const void*>(p), 0, device);
    } else {
        return true;
    }
}

// How a launch calls its kernel: through a compile-time constant (inlined
// into the per-thread loop) or through a pointer known only at run time.
template <auto Kernel>
struct fixed_kernel {
    template <typename... X>
    void operator()(X&... x) const {
        Kernel(x...);
    }
};
template <typename... P>
struct pointer_kernel {
    void (*kernel)(P...);
    template <typename... X>
    void operator()(X&... x) const {
        kernel(x...);
    }
};

template <typename Call, typename Params>
struct launch_ctx {
    Call call;
    const Params* params;
    dim3 grid, block;
};

inline uint3 unflatten(std::uint64_t i, dim3 d) {
    return uint3{unsigned(i % d.x), unsigned(i / d.x % d.y), unsigned(i / (std::uint64_t(d.x) * d.y))};
}

// Steps a 3-d index through d in x-fastest order; true when it wrapped.
inline bool advance(uint3& i, dim3 d) {
    if (++i.x < d.x) return false;
    i.x = 0;
    if (++i.y < d.y) return false;
    i.y = 0;
    if (++i.z < d.z) return false;
    i.z = 0;
    return true;
}

// Runs emulated threads [first, last) of the flattened (block, thread) space,
// in order, one row of consecutive threadIdx.x at a time: within a row only
// threadIdx.x changes, so that is all the inner loop writes.
template <typename Call, typename Params>
void run_threads(void* vctx, std::uint64_t first, std::uint64_t last) {
    const auto* ctx = static_cast<const launch_ctx<Call, Params>*>(vctx);
    const dim3 g = ctx->grid, b = ctx->block;
    const std::uint64_t per_block = std::uint64_t(b.x) * b.y * b.z;
    gridDim = g;
    blockDim = b;
    uint3 blk = unflatten(first / per_block, g), thr = unflatten(first % per_block, b);
    Params params = *ctx->params;  // this worker's copy
    for (std::uint64_t t = first; t < last;) {
        blockIdx = blk;
        threadIdx = thr;
        const std::uint64_t room = b.x - thr.x, left = last - t;
        const unsigned end = thr.x + unsigned(room < left ? room : left);
        for (unsigned x = thr.x; x < end; ++x) {
            threadIdx.x = x;
            // The kernel takes its parameters by value: each thread sees fresh copies.
            std::apply(ctx->call, params);
        }
        t += end - thr.x;
        thr.x = b.x - 1;  // the row is done: step to the next one
        if (advance(thr, b)) advance(blk, g);
    }
    threadIdx = uint3{0, 0, 0};
    blockIdx = uint3{0, 0, 0};
}

template <typename Call, typename... P, typename... A>
cudaError_t launch_with(Call call, void (*)(P...), dim3 grid, dim3 block, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "kernel argument count mismatch");
    cudaError_t err = check_launch_config(grid, block);
    if (err != cudaSuccess) return fail(err);
    const int device = current_device_checked(&err);
    if (err != cudaSuccess) return fail(err);
    using Params = std::tuple<std::decay_t<P>...>;
    const Params params(std::forward<A>(args)...);
    const bool ok = std::apply([device](const auto&... p) { return (pointer_arg_ok(p, device) && ...); }, params);
    if (!ok) {
        raise_kernel_error(cudaErrorIllegalAddress);
        return cudaErrorIllegalAddress;
    }
    launch_ctx<Call, Params> ctx{call, &params, grid, block};
    const std::uint64_t total = std::uint64_t(grid.x) * grid.y * grid.z * block.x * block.y * block.z;
    parallel_chunks(total, &run_threads<Call, Params>, &ctx);
    return cudaSuccess;
}

}  // namespace detail

// Launches a kernel on a grid of `grid` blocks of `block` threads, as
// kernel<<<grid, block>>>(args...) would, and returns when every emulated
// thread has finished. A bad configuration is cudaErrorInvalidConfiguration
// and a non-null pointer argument that is not device memory of the current
// device is cudaErrorIllegalAddress; in both cases nothing runs. The result
// is also recorded as the calling thread's last error.
//
// launch<kernel>(...) names the kernel at compile time, so its body is
// inlined into the loop over emulated threads (what kelcu_launch uses);
// launch(kernel_pointer, ...) takes a pointer chosen at run time.
template <auto Kernel, typename... A>
cudaError_t launch(dim3 grid, dim3 block, A&&... args) {
    return detail::launch_with(detail::fixed_kernel<Kernel>{}, Kernel, grid, block, std::forward<A>(args)...);
}

template <typename... P, typename... A>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    return detail::launch_with(detail::pointer_kernel<P...>{kernel}, kernel, grid, block, std::forward<A>(args)...);
}

}  // namespace hostrt
