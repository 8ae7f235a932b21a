// The program's kernels and the host helpers of its other files.
#pragma once

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>

// y[i] = a * x[i] + y[i]
__global__ void saxpy(int n, float a, const float* x, float* y);

// Each block writes the sum of its part of in[0, n) to out[blockIdx.x]:
// a tree reduction in dynamic shared memory (blockDim.x elements, sized by the
// launch), one barrier per level. blockDim.x must be a power of two.
template <typename T>
__global__ void block_sum(const T* in, T* out, int n) {
    extern __shared__ __align__(sizeof(T)) unsigned char smem[];
    T* partial = reinterpret_cast<T*>(smem);
    const unsigned t = threadIdx.x;
    T s = T(0);
    for (int i = blockIdx.x * blockDim.x + t; i < n; i += blockDim.x * gridDim.x) s += in[i];
    partial[t] = s;
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half >>= 1) {
        if (t < half) partial[t] += partial[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

// Sum of d[0, n) (device memory), computed on `stream`.
float device_sum(const float* d, int n, cudaStream_t stream);

// Prints the device's name and limits; false when there is no device.
bool print_device();

#define CHECK(call)                                                                            \
    do {                                                                                       \
        cudaError_t err_ = (call);                                                             \
        if (err_ != cudaSuccess) {                                                             \
            std::printf("%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_)); \
            std::exit(1);                                                                      \
        }                                                                                      \
    } while (0)
