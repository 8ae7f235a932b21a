// Self-check of the random fills: times both 32-bit fills of a 5000 x 5000
// buffer and writes them to an n-dimensional array file.
#include <cstdio>
#include <ctime>
#include <memory>

#include "device_array.hpp"
#include "vudevide3/kelcuarray.hpp"
#include "vudevide3/kelcuarray_dops.hpp"
#include "vudevide3/selfcheck.hpp"

namespace didevad {

namespace {

double msec_between(std::clock_t from, std::clock_t to) { return static_cast<double>(to - from) / 1000000.0 * 1000.0; }

using fill_function = void (*)(float*, int, int*, int, int);

struct file_closer {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};

void report_selfcheck_error(cudaError_t e) {
    cudaGetLastError();
    std::printf("kelcu::test_dbuff_rand_dpr32 error: %s\n", cudaGetErrorString(e));
}

// One timed fill of the self-check, copied back and appended to the file.
// Values that did not come back are reported instead of their copy time and
// not written: the host array still holds an earlier fill's values.
void timed_fill_record(std::FILE* fp, const char* label, fill_function fill, float* dbuf, int* seed,
                       cuarray<float>& host, const cuarray<int>& shape) {
    const std::size_t bytes = static_cast<std::size_t>(host.length) * sizeof(float);
    const std::clock_t t0 = std::clock();
    fill(dbuf, host.length, seed, kelcu_defnblocks, kelcu_defnthreads);
    const std::clock_t t1 = std::clock();
    const cudaError_t copied = cudaMemcpy(host.data, dbuf, bytes, cudaMemcpyDeviceToHost);
    const std::clock_t t2 = std::clock();
    std::printf("%s exec time: %1.3f msec\n", label, msec_between(t0, t1));
    if (copied != cudaSuccess) return report_selfcheck_error(copied);
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", shape.data[0], shape.data[1], msec_between(t1, t2));
    fwrite_ndarray(fp, &shape, &host);
}

}  // namespace

void test_dbuff_rand_dpr32() {
    constexpr const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    constexpr int side = 5000;
    int seed = 15;
    std::printf("Tests of dbuff_rand_dpr32...\n");
    // Closed on every way out, also when resize lets std::bad_alloc pass.
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "w+"));
    if (!file) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }
    cuarray<float> values;
    values.resize(side * side);
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;
    detail::device_array<float> dbuf;
    // Without its buffer the fills would do nothing and the timings and the
    // file would look like a run that never happened.
    const cudaError_t e = dbuf.allocate(static_cast<std::size_t>(values.length));
    if (e != cudaSuccess) return report_selfcheck_error(e);
    // A fill that fails leaves the buffer as it was: its record then holds
    // zeros, not whatever the fresh allocation happened to contain.
    dbuff_setall(dbuf.get(), values.length, 0.0f, kelcu_defnblocks, kelcu_defnthreads);
    timed_fill_record(file.get(), "dbuff_rand_dpr32", dbuff_rand_dpr32, dbuf.get(), &seed, values, shape);
    timed_fill_record(file.get(), "dbuff_rand_dpr32n", dbuff_rand_dpr32n, dbuf.get(), &seed, values, shape);
}

}  // namespace didevad
