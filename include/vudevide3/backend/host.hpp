// The host backend: hostrt, CUDA's runtime on the CPU (see backend.hpp for
// what each name means).
#pragma once

#include <hostrt/hostrt.hpp>

#define kelcu_launch(kernel, nblocks, nthreads, ...) \
    static_cast<void>(::hostrt::launch<kernel>((nblocks), (nthreads), ##__VA_ARGS__))

#if defined(__clang__) && defined(__CUDA__)
// The kernel compiler's parse (clang in CUDA mode), where host code may not
// call a kernel but through a configuration: CUDA's form, which checks the
// arguments as the call below does. The build compiles the call below.
#define kelcu_launch_kernel(kernel, grid, block, shared_bytes, stream, ...) \
    static_cast<void>(kernel<<<(grid), (block), (shared_bytes), (stream)>>>(__VA_ARGS__))
#else
#define kelcu_launch_kernel(kernel, grid, block, shared_bytes, stream, ...)                                   \
    static_cast<void>(::hostrt::launch_call([&](auto&... kelcu_args_) { kernel(kelcu_args_...); }, (grid), (block), \
                                            (shared_bytes), (stream), ##__VA_ARGS__))
#endif

#define kelcu_dynamic_shared(T, name) T* const name = ::hostrt::dynamic_shared<T>()

namespace didevad::detail {

// The emulated threads of a launch run one after another, and the GPU's
// order would make every thread walk the whole buffer at the stride: thread
// t of S takes the t-th of S contiguous slices instead, whose lengths differ
// by at most one, so the threads a worker runs sweep memory in order.
inline void host_grid_stride_slice(long long n, long long* first, long long* end) {
    const unsigned long long threads = static_cast<unsigned long long>(gridDim.x) * blockDim.x;
    const unsigned long long t = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const unsigned long long un = static_cast<unsigned long long>(n);
    const unsigned long long base = un / threads, rem = un % threads;
    const unsigned long long f = t * base + (t < rem ? t : rem);
    *first = static_cast<long long>(f);
    *end = static_cast<long long>(f + base + (t < rem ? 1 : 0));
}

}  // namespace didevad::detail
