// saxpy over two streams with pinned buffers and asynchronous copies, timed
// with events, then summed by a shared-memory reduction; the program checks
// its own result and exits 0 when it is right.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernels.cuh"

__global__ void saxpy(int n, float a, const float* x, float* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

int main() {
    if (!print_device()) return 1;

    const int n = 1 << 20, half = n / 2;
    const float a = 2.0f;
    float *x = nullptr, *y = nullptr, *dx = nullptr, *dy = nullptr;
    CHECK(cudaMallocHost(&x, n * sizeof(float)));
    CHECK(cudaMallocHost(&y, n * sizeof(float)));
    CHECK(cudaMalloc(&dx, n * sizeof(float)));
    CHECK(cudaMalloc(&dy, n * sizeof(float)));
    for (int i = 0; i < n; ++i) {
        x[i] = float(i % 100) * 0.01f;  // sums of these stay exact in float
        y[i] = 1.0f;
    }

    cudaStream_t streams[2];
    cudaEvent_t start, stop;
    for (cudaStream_t& s : streams) CHECK(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking));
    CHECK(cudaEventCreate(&start));
    CHECK(cudaEventCreate(&stop));

    CHECK(cudaEventRecord(start, 0));
    for (int k = 0; k < 2; ++k) {
        const int off = k * half;
        CHECK(cudaMemcpyAsync(dx + off, x + off, half * sizeof(float), cudaMemcpyHostToDevice, streams[k]));
        CHECK(cudaMemcpyAsync(dy + off, y + off, half * sizeof(float), cudaMemcpyHostToDevice, streams[k]));
        saxpy<<<(half + 255) / 256, 256, 0, streams[k]>>>(half, a, dx + off, dy + off);
        CHECK(cudaMemcpyAsync(y + off, dy + off, half * sizeof(float), cudaMemcpyDeviceToHost, streams[k]));
    }
    CHECK(cudaEventRecord(stop, 0));
    CHECK(cudaDeviceSynchronize());
    float ms = 0.0f;
    CHECK(cudaEventElapsedTime(&ms, start, stop));

    int wrong = 0;
    double expected = 0.0;
    for (int i = 0; i < n; ++i) {
        const float want = a * x[i] + 1.0f;
        wrong += y[i] != want;
        expected += want;
    }
    const float sum = device_sum(dy, n, streams[0]);
    const bool sum_ok = std::fabs(sum - expected) <= 1e-5 * expected;
    std::printf("saxpy of %d elements on 2 streams: %.3f ms, %d wrong\n", n, ms, wrong);
    std::printf("sum %.1f, expected %.1f: %s\n", sum, expected, sum_ok ? "ok" : "WRONG");

    for (cudaStream_t s : streams) CHECK(cudaStreamDestroy(s));
    CHECK(cudaEventDestroy(start));
    CHECK(cudaEventDestroy(stop));
    CHECK(cudaFree(dx));
    CHECK(cudaFree(dy));
    CHECK(cudaFreeHost(x));
    CHECK(cudaFreeHost(y));
    const bool ok = wrong == 0 && sum_ok;
    std::printf("%s\n", ok ? "PASSED" : "FAILED");
    return ok ? 0 : 1;
}
