// Common header of vudevide3: the platform, the library constants and the
// launch helper. Every unit includes it.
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

#include <limits>

namespace didevad {

// Library constants. constexpr at namespace scope gives every unit its own
// internal copy, readable by name in host and device code alike.
constexpr int kelcu_defnblocks = 256;    // default blocks of a launch
constexpr int kelcu_defnthreads = 512;   // default threads per block
constexpr int kelcu_defcputhreads = 8;   // default host worker threads

constexpr double nan = std::numeric_limits<double>::quiet_NaN();  // 0x7FF8000000000000
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();   // 0x7FC00000
constexpr double inf = std::numeric_limits<double>::infinity();   // 0x7FF0000000000000
constexpr float finf = std::numeric_limits<float>::infinity();    // 0x7F800000

// One unit in the last place above the double nearest to pi (bits ...2D19,
// not ...2D18): every angle computation of the library carries this value.
constexpr double pi = 0x1.921fb54442d19p+1;  // 3.1415926535897936
constexpr float pif = 0x1.921fb6p+1f;        // 3.14159274, the float nearest to pi

}  // namespace didevad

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
