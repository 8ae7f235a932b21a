// Fills a device buffer with standard normal variates, reduces it on the
// device, prints mean, minimum and maximum, and writes the values to an n-d
// array file.
//
//   normal_stats [output file]      (default: normal_stats.bin)
#include <cstdio>

#include "vudevide3/kelcuarray.hpp"
#include "vudevide3/kelcuarray_dops.hpp"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "normal_stats.bin";
    const int rows = 1000, cols = 1000, n = rows * cols;

    float* dbuf = nullptr;
    if (cudaMalloc(&dbuf, sizeof(float) * n) != cudaSuccess) {
        std::printf("normal_stats: cannot allocate the device buffer: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 1;
    }
    int seed = 2024;
    didevad::dbuff_rand_dpr32n(dbuf, n, &seed, didevad::kelcu_defnblocks, didevad::kelcu_defnthreads);
    const float sum = didevad::dbuff_sum(dbuf, n);
    float lo = 0, hi = 0;
    didevad::dbuff_minmax(dbuf, n, &lo, &hi);
    std::printf("n=%d mean=%.5f min=%.4f max=%.4f\n", n, double(sum) / n, double(lo), double(hi));

    didevad::cuarray<float> values;
    values.resize(n);
    cudaMemcpy(values.data, dbuf, sizeof(float) * n, cudaMemcpyDeviceToHost);
    cudaFree(dbuf);
    didevad::cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = rows;
    shape.data[1] = cols;
    std::FILE* fp = std::fopen(path, "wb");
    if (fp == nullptr) {
        std::printf("normal_stats: cannot open %s\n", path);
        return 1;
    }
    didevad::fwrite_ndarray(fp, &shape, &values);
    const bool ok = std::fclose(fp) == 0;
    std::printf("wrote %s\n", path);
    return ok && cudaGetLastError() == cudaSuccess ? 0 : 1;
}
