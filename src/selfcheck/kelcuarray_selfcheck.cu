// Self-check of the fixed device array: a device sum of 0..99.
#include <cstdio>

#include "vudevide3/kelcuarray.hpp"
#include "vudevide3/selfcheck.hpp"

namespace didevad {

__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum) {
    *dsum = 0.0f;
    for (int i = 0; i < dq->length; ++i) *dsum = *dsum + dq->data[i];
}

namespace {

void report_sum_error() {
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
}

}  // namespace

float test_cuarray_sum(cuarray<float>* q) {
    if (q == nullptr) {
        std::printf("error: res=%d\n", -5);
        return 0.0f;
    }
    float result = 0.0f;
    float* dsum = nullptr;
    cudaMalloc(&dsum, sizeof(float));
    cuarray<float>* dq = nullptr;
    const int res = q->device_send(&dq);
    std::printf("error: res=%d\n", res);
    // Only a complete image is summed: without one, or without a result
    // slot, the kernel would dereference null or add elements a failed copy
    // left undefined. The result then stays 0.
    const bool launch = res == 1 && dsum != nullptr;
    if (launch) kelcu_launch(test_cuarray_sum_kf, 1, 1, dq, dsum);
    cudaDeviceSynchronize();
    report_sum_error();
    // A sum that never came back is reported like a kernel error, not
    // returned as a sum.
    if (launch && cudaMemcpy(&result, dsum, sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
        result = 0.0f;
        report_sum_error();
    }
    q->device_free(&dq);
    cudaFree(dsum);
    return result;
}

void test_cuarray() {
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < 100; ++i) q1.data[i] = float(i);
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", double(test_cuarray_sum(&q1)));
}

}  // namespace didevad
