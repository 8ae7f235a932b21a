// Common header of vudevide3: the platform, the library constants (from the
// configuration header) and the launch helper. Every runtime unit includes it.
#pragma once

// The platform is chosen by a definition the library target carries to its
// users (not by __CUDACC__): plain .cpp files of a cuda-build user must see
// the real runtime too.
#if defined(VUDEVIDE3_BACKEND_CUDA)
#include <cuda_runtime.h>
#elif defined(VUDEVIDE3_BACKEND_HOST)
#include <hostrt/hostrt.hpp>
#else
#error "define VUDEVIDE3_BACKEND_CUDA or VUDEVIDE3_BACKEND_HOST (linking vudevide3::vudevide3 does it)"
#endif

#include "vudevide3/config.hpp"

// The one way library code launches a kernel: a one-dimensional grid of
// nblocks blocks of nthreads threads, default stream, no dynamic shared
// memory. Usable by user code, so one kernel source serves both builds.
// `kernel` names a __global__ function (a constant, not a pointer variable):
// the host build inlines it into its loop over emulated threads.
#if defined(VUDEVIDE3_BACKEND_CUDA)
#define kelcu_launch(kernel, nblocks, nthreads, ...) kernel<<<(nblocks), (nthreads)>>>(__VA_ARGS__)
#else
#define kelcu_launch(kernel, nblocks, nthreads, ...) \
    static_cast<void>(::hostrt::launch<kernel>((nblocks), (nthreads), ##__VA_ARGS__))
#endif

// The general launch: kernel<<<grid, block, shared_bytes, stream>>>(args...)
// with dim3 (or integer) grid and block, bytes of dynamic shared memory and a
// stream. `kernel` is called by name, so default arguments and deduced
// template arguments apply; it may also be a pointer variable, or a template
// instantiation in parentheses:
// kelcu_launch_kernel((k<float, 256>), grid, block, 0, 0, args...).
#if defined(VUDEVIDE3_BACKEND_CUDA)
#define kelcu_launch_kernel(kernel, grid, block, shared_bytes, stream, ...) \
    kernel<<<(grid), (block), (shared_bytes), (stream)>>>(__VA_ARGS__)
#else
#define kelcu_launch_kernel(kernel, grid, block, shared_bytes, stream, ...)                                   \
    static_cast<void>(::hostrt::launch_call([&](auto&... kelcu_args_) { kernel(kelcu_args_...); }, (grid), (block), \
                                            (shared_bytes), (stream), ##__VA_ARGS__))
#endif

// Declares `name` as the block's dynamic shared memory, an array of T sized
// by the launch's shared_bytes. Inside a kernel body.
#if defined(VUDEVIDE3_BACKEND_CUDA)
#define kelcu_dynamic_shared(T, name) extern __shared__ T name[]
#else
#define kelcu_dynamic_shared(T, name) T* const name = ::hostrt::dynamic_shared<T>()
#endif

// The grid-stride range for kernels, didevad::grid_stride(n).
#include "vudevide3/grid_stride.hpp"
