// hostrt's kernel launch: validation, then the emulated threads of the grid
// run in contiguous chunks on an OpenMP team.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "hostrt/controls.hpp"
#include "hostrt/guard.hpp"
#include "hostrt/types.hpp"

namespace hostrt {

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
// Each chunk goes through run_chunk.
void parallel_chunks(std::uint64_t total, chunk_body body, void* ctx);

// cudaSuccess for the default stream or a live stream handle.
cudaError_t check_stream(cudaStream_t stream);

template <typename P>
bool pointer_arg_ok(const P& p, int device) {
    if constexpr (std::is_pointer_v<P>) {
        // One past the end is a valid end pointer; pointers inside struct
        // arguments are not looked at (their accesses are guarded).
        return p == nullptr || is_device_pointer(static_cast<const void*>(p), device);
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
        // A fault stopped the launch. Checked once a row, so that the row's
        // loop stays free of branches and vectorizes as a plain loop would.
        if (launch_should_stop()) break;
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
cudaError_t launch_with(Call call, void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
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
    return run_guarded(call_signature<Call>(), reinterpret_cast<const void*>(kernel), device, total,
                       &run_threads<Call, Params>, &ctx);
}

}  // namespace detail

// Launches a kernel on a grid of `grid` blocks of `block` threads, as
// kernel<<<grid, block>>>(args...) would, and returns when every emulated
// thread has finished. A bad configuration is cudaErrorInvalidConfiguration
// and a non-null pointer argument that is not inside (or one past the end
// of) device memory of the current device is cudaErrorIllegalAddress; in
// both cases nothing runs. A kernel's access to a guard zone stops the launch
// with the device's sticky cudaErrorIllegalAddress (guard.hpp). The result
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
