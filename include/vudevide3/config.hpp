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

// Library constants have internal linkage, so each unit holds its own copy.
// Under nvcc that copy lives in host memory and in the GPU's constant memory:
// a plain constexpr host variable can be read by value in device code, but not
// bound to a const reference parameter (an ODR-use), which every operator of
// the value types does. Other compilers see plain constants.
#if defined(__CUDACC__)
#define VUDEVIDE3_CONSTANT static constexpr __constant__
#else
#define VUDEVIDE3_CONSTANT static constexpr
#endif

namespace didevad {

VUDEVIDE3_CONSTANT int kelcu_defnblocks = 256;    // default blocks of a launch
VUDEVIDE3_CONSTANT int kelcu_defnthreads = 512;   // default threads per block
VUDEVIDE3_CONSTANT int kelcu_defcputhreads = 8;   // default host worker threads

VUDEVIDE3_CONSTANT double nan = std::numeric_limits<double>::quiet_NaN();  // 0x7FF8000000000000
VUDEVIDE3_CONSTANT float fnan = std::numeric_limits<float>::quiet_NaN();   // 0x7FC00000
VUDEVIDE3_CONSTANT double inf = std::numeric_limits<double>::infinity();   // 0x7FF0000000000000
VUDEVIDE3_CONSTANT float finf = std::numeric_limits<float>::infinity();    // 0x7F800000

// One unit in the last place above the double nearest to pi (bits ...2D19,
// not ...2D18): every angle computation of the library carries this value.
VUDEVIDE3_CONSTANT double pi = 0x1.921fb54442d19p+1;  // 3.1415926535897936
VUDEVIDE3_CONSTANT float pif = 0x1.921fb6p+1f;        // 3.14159274, the float nearest to pi

}  // namespace didevad
