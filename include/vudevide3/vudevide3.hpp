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

// The grid-stride range for kernels, didevad::grid_stride(n).
#include "vudevide3/grid_stride.hpp"
