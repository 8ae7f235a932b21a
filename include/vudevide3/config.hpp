// Configuration header of vudevide3: the host/device qualifier macros and the
// library constants. It depends on nothing, so the value types (generators,
// hashes, scalar math, complex numbers, vectors, matrices) compile in a plain
// C++17 translation unit with no CUDA and no hostrt.
#pragma once

// Functions of the value types are compiled for both sides under nvcc; any
// other compiler sees ordinary inline functions.
#if defined(__CUDACC__)
#define VUDEVIDE3_HD __host__ __device__
#define VUDEVIDE3_FORCEINLINE __forceinline__
#else
#define VUDEVIDE3_HD
#define VUDEVIDE3_FORCEINLINE inline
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
