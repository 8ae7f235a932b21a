// Runs a device functor on every row of a table, one kernel thread per row,
// and returns the results on the host: the way tests check functions that
// exist only in device code (intrinsics, atomics) on both builds.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.hpp"

namespace tsupport {

template <typename F, typename In, typename Out>
__global__ void rows_kf(F f, const In* in, Out* out, int n) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = f(in[i]);
}

// f(row) for every row, computed by the device; F is a functor with a
// __device__ call operator. Rows are spread over several blocks.
template <typename Out, typename F, typename In>
std::vector<Out> device_rows(F f, const std::vector<In>& rows) {
    const int n = int(rows.size());
    std::vector<Out> out(rows.size());
    In* din = nullptr;
    Out* dout = nullptr;
    EXPECT_EQ(cudaMalloc(&din, sizeof(In) * rows.size()), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&dout, sizeof(Out) * rows.size()), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(din, rows.data(), sizeof(In) * rows.size(), cudaMemcpyHostToDevice), cudaSuccess);
    constexpr int threads = 32;
    kelcu_launch((rows_kf<F, In, Out>), (n + threads - 1) / threads, threads, f, din, dout, n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(out.data(), dout, sizeof(Out) * rows.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(din);
    cudaFree(dout);
    return out;
}

}  // namespace tsupport
