#include "vudevide3/kelcu_cudafunctions.hpp"

#include <cstdio>

namespace didevad {

int cuda_errortrap(const char* label) {
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 0;
    std::printf("%s :%s\n", label ? label : "", cudaGetErrorString(err));
    return 1;
}

}  // namespace didevad
