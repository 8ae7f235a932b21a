// How close kernels run by the CPU runtime come to plain loops doing the same
// work. Each kernel case sits beside its baselines in the same run; the
// counters "x_serial" and "x_omp" are the kernel's time over the baseline's
// (printed at the end by the ratio reporter).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.hpp"
#include "vudevide3/vudevide3.hpp"

namespace {

constexpr int n24 = 1 << 24;
constexpr int n25m = 25000000;

// ---- device buffers kept for the whole run ----

float* device_floats(int n, float value) {
    static std::map<int, float*> cache;  // one buffer of each size, never freed
    float*& p = cache[n];
    if (p == nullptr) {
        cudaMalloc(&p, sizeof(float) * std::size_t(n));
        std::vector<float> h(std::size_t(n), value);
        cudaMemcpy(p, h.data(), sizeof(float) * std::size_t(n), cudaMemcpyHostToDevice);
    }
    return p;
}

std::vector<float>& host_floats(int n, float value) {
    static std::map<int, std::vector<float>> cache;
    auto& v = cache[n];
    if (v.empty()) v.assign(std::size_t(n), value);
    return v;
}

// ---- kernels ----

__global__ void empty_kf() {}

__global__ void write_one_kf(float* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = float(i);
}

__global__ void saxpy_kf(int n, float a, const float* x, float* y) {
    const int stride = int(blockDim.x * gridDim.x);
    for (int i = int(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += stride) y[i] = a * x[i] + y[i];
}

// The same saxpy with the library's grid-stride range: on the host build
// each emulated thread takes one contiguous slice.
__global__ void saxpy_range_kf(int n, float a, const float* x, float* y) {
    for (long long i : didevad::grid_stride(n)) y[i] = a * x[i] + y[i];
}

// ---- launch cost ----

void BM_launch_empty_1x1(benchmark::State& st) {
    for (auto _ : st) kelcu_launch(empty_kf, 1, 1);
}
BENCHMARK(BM_launch_empty_1x1);

void BM_launch_sync_1x1(benchmark::State& st) {
    for (auto _ : st) {
        kelcu_launch(empty_kf, 1, 1);
        cudaDeviceSynchronize();
    }
}
BENCHMARK(BM_launch_sync_1x1);

// A launch big enough to run on the OpenMP team: the cost of waking it.
void BM_launch_empty_team(benchmark::State& st) {
    for (auto _ : st) {
        kelcu_launch(empty_kf, 64, 256);
        cudaDeviceSynchronize();
    }
}
BENCHMARK(BM_launch_empty_team);

// ---- one element per thread over 2^24 threads ----

void BM_write_one_kernel(benchmark::State& st) {
    const int threads = int(st.range(0));
    float* d = device_floats(n24, 0);
    for (auto _ : st) {
        kelcu_launch(write_one_kf, n24 / threads, threads, d);
        cudaDeviceSynchronize();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 4);
}
BENCHMARK(BM_write_one_kernel)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(VUDEVIDE3_BACKEND_HOST)
// The same launch through a kernel pointer chosen at run time (one indirect
// call per emulated thread), to show what naming the kernel buys.
void BM_write_one_kernel_ptr(benchmark::State& st) {
    const int threads = int(st.range(0));
    float* d = device_floats(n24, 0);
    for (auto _ : st) {
        hostrt::launch(&write_one_kf, n24 / threads, threads, d);
        cudaDeviceSynchronize();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 4);
}
BENCHMARK(BM_write_one_kernel_ptr)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_write_one_serial(benchmark::State& st) {
    auto& h = host_floats(n24, 0);
    for (auto _ : st) {
        float* p = h.data();
        for (int i = 0; i < n24; ++i) p[i] = float(unsigned(i));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 4);
}
BENCHMARK(BM_write_one_serial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_write_one_omp(benchmark::State& st) {
    auto& h = host_floats(n24, 0);
    for (auto _ : st) {
        float* p = h.data();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n24; ++i) p[i] = float(unsigned(i));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 4);
}
BENCHMARK(BM_write_one_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The OpenMP loops again on the team hostrt gives a launch at this moment,
// so that on a shared machine both sides run on the same cores.
void BM_write_one_omp_team(benchmark::State& st) {
    auto& h = host_floats(n24, 0);
    for (auto _ : st) {
        float* p = h.data();
        const int team = bench::launch_team();
#pragma omp parallel for schedule(static) num_threads(team)
        for (int i = 0; i < n24; ++i) p[i] = float(unsigned(i));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 4);
}
BENCHMARK(BM_write_one_omp_team)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- grid-stride saxpy over 2^24 floats ----

void BM_saxpy_kernel(benchmark::State& st) {
    const int blocks = int(st.range(0)), threads = int(st.range(1));
    const float* x = device_floats(n24, 1.0f);
    float* y = device_floats(n24 + 1, 2.0f);  // a second buffer (distinct size key)
    for (auto _ : st) {
        kelcu_launch(saxpy_kf, blocks, threads, n24, 0.5f, x, y);
        cudaDeviceSynchronize();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 12);
}
BENCHMARK(BM_saxpy_kernel)->Args({64, 256})->Args({256, 512})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_saxpy_grid_stride(benchmark::State& st) {
    const int blocks = int(st.range(0)), threads = int(st.range(1));
    const float* x = device_floats(n24, 1.0f);
    float* y = device_floats(n24 + 1, 2.0f);
    for (auto _ : st) {
        kelcu_launch(saxpy_range_kf, blocks, threads, n24, 0.5f, x, y);
        cudaDeviceSynchronize();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 12);
}
BENCHMARK(BM_saxpy_grid_stride)->Args({64, 256})->Args({256, 512})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(VUDEVIDE3_BACKEND_HOST)
void BM_saxpy_kernel_ptr(benchmark::State& st) {
    const int blocks = int(st.range(0)), threads = int(st.range(1));
    const float* x = device_floats(n24, 1.0f);
    float* y = device_floats(n24 + 1, 2.0f);
    for (auto _ : st) {
        hostrt::launch(&saxpy_kf, blocks, threads, n24, 0.5f, x, y);
        cudaDeviceSynchronize();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 12);
}
BENCHMARK(BM_saxpy_kernel_ptr)->Args({64, 256})->Args({256, 512})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_saxpy_serial(benchmark::State& st) {
    const auto& x = host_floats(n24, 1.0f);
    auto& y = host_floats(n24 + 1, 2.0f);
    for (auto _ : st) {
        const float* px = x.data();
        float* py = y.data();
        for (int i = 0; i < n24; ++i) py[i] = 0.5f * px[i] + py[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 12);
}
BENCHMARK(BM_saxpy_serial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_saxpy_omp(benchmark::State& st) {
    const auto& x = host_floats(n24, 1.0f);
    auto& y = host_floats(n24 + 1, 2.0f);
    for (auto _ : st) {
        const float* px = x.data();
        float* py = y.data();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n24; ++i) py[i] = 0.5f * px[i] + py[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 12);
}
BENCHMARK(BM_saxpy_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_saxpy_omp_team(benchmark::State& st) {
    const auto& x = host_floats(n24, 1.0f);
    auto& y = host_floats(n24 + 1, 2.0f);
    for (auto _ : st) {
        const float* px = x.data();
        float* py = y.data();
        const int team = bench::launch_team();
#pragma omp parallel for schedule(static) num_threads(team)
        for (int i = 0; i < n24; ++i) py[i] = 0.5f * px[i] + py[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(n24) * 12);
}
BENCHMARK(BM_saxpy_omp_team)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // kernel case, baseline: ratio = kernel time / baseline time
    return bench::run_with_ratios(argc, argv, {
        {"BM_write_one_kernel/256", "BM_write_one_serial"},
        {"BM_write_one_kernel/256", "BM_write_one_omp"},
        {"BM_write_one_kernel/1024", "BM_write_one_serial"},
        {"BM_write_one_kernel_ptr/256", "BM_write_one_omp"},
        {"BM_write_one_kernel_ptr/1024", "BM_write_one_omp"},
        {"BM_write_one_kernel/1024", "BM_write_one_omp"},
        {"BM_write_one_kernel/256", "BM_write_one_omp_team"},
        {"BM_write_one_kernel/1024", "BM_write_one_omp_team"},
        {"BM_saxpy_kernel/64/256", "BM_saxpy_serial"},
        {"BM_saxpy_kernel/64/256", "BM_saxpy_omp"},
        {"BM_saxpy_kernel/256/512", "BM_saxpy_serial"},
        {"BM_saxpy_kernel/256/512", "BM_saxpy_omp"},
        {"BM_saxpy_kernel/1/1", "BM_saxpy_serial"},
        {"BM_saxpy_grid_stride/64/256", "BM_saxpy_omp"},
        {"BM_saxpy_grid_stride/256/512", "BM_saxpy_omp"},
        {"BM_saxpy_grid_stride/64/256", "BM_saxpy_omp_team"},
        {"BM_saxpy_grid_stride/256/512", "BM_saxpy_omp_team"},
        {"BM_saxpy_kernel/64/256", "BM_saxpy_omp_team"},
        {"BM_saxpy_kernel/256/512", "BM_saxpy_omp_team"},
        {"BM_saxpy_grid_stride/1/1", "BM_saxpy_serial"},
        {"BM_saxpy_kernel_ptr/64/256", "BM_saxpy_omp"},
        {"BM_saxpy_kernel_ptr/256/512", "BM_saxpy_omp"},
        {"BM_saxpy_kernel_ptr/1/1", "BM_saxpy_serial"},
    });
}
