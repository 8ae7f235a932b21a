// Device functions.
// hostrt's stand-in under CUDA's header name, found before any CUDA toolkit's.
#pragma once

#include "cuda_runtime.h"
