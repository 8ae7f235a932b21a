// Two-pass reduction: per-block sums, then one block over those.
#include <cstdio>
#include <cstdlib>

#include "kernels.cuh"

float device_sum(const float* d, int n, cudaStream_t stream) {
    constexpr unsigned block = 256;
    const int blocks = 64;
    float* partial = nullptr;
    float* total = nullptr;
    CHECK(cudaMalloc(&partial, blocks * sizeof(float)));
    CHECK(cudaMalloc(&total, sizeof(float)));
    block_sum<float><<<blocks, block, block * sizeof(float), stream>>>(d, partial, n);
    block_sum<float><<<1, block, block * sizeof(float), stream>>>(partial, total, blocks);
    CHECK(cudaGetLastError());
    float result = 0.0f;
    CHECK(cudaMemcpyAsync(&result, total, sizeof(float), cudaMemcpyDeviceToHost, stream));
    CHECK(cudaStreamSynchronize(stream));
    CHECK(cudaFree(partial));
    CHECK(cudaFree(total));
    return result;
}
