// Asking the runtime, once, whether a CUDA device answers.
#pragma once

#include <cstdio>
#include <string>

#include "vudevide3/vudevide3.hpp"

namespace didevad::detail {

// Empty when the runtime reports at least one device. Otherwise the one line
// that says why there is none: the code and text of cudaGetDeviceCount's
// error (a count of 0 with success is reported as cudaErrorNoDevice). Reads
// the calling thread's last error, so the probe's own failure is not left
// pending (a CUDA runtime that could not start keeps reporting that anyway).
inline std::string no_device_line() {
    int count = 0;
    cudaError_t err = cudaGetDeviceCount(&count);
    cudaGetLastError();
    if (err == cudaSuccess && count > 0) return {};
    if (err == cudaSuccess) err = cudaErrorNoDevice;
    char line[256];
    std::snprintf(line, sizeof line, "no CUDA device is available: cudaGetDeviceCount returned %d (%s)", int(err),
                  cudaGetErrorString(err));
    return line;
}

}  // namespace didevad::detail
