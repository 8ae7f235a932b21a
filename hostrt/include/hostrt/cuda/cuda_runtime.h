// The CUDA runtime: everything hostrt provides.
// hostrt's stand-in under CUDA's header name, found before any CUDA toolkit's.
#pragma once

#include "hostrt/hostrt.hpp"

// Set only by hostrt's CUDA-named headers: lets a build check which
// cuda_runtime.h it got.
#define HOSTRT_CUDA_HEADERS 1
