// CUDA's vector types (float2, int4, ...).
// hostrt's stand-in under CUDA's header name, found before any CUDA toolkit's.
#pragma once

#include "cuda_runtime.h"
