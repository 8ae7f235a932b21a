// The shared-memory tree sum and the 16x16 tiled matmul as OpenCL C kernels
// on an OpenCL CPU device (PoCL where installed), beside the same OpenMP
// loops and checks as the CUDA versions: what another CPU implementation of
// work-group barriers achieves on this machine. Without an OpenCL platform
// with a CPU device it says so and exits 0.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "barrier_baselines.hpp"
#include "bench_ratio.hpp"

namespace {

using bench::BM_matmul_omp;
using bench::BM_sum_omp;
using bench::mat_n;
using bench::mat_tile;
using bench::sum_block;
using bench::sum_n;

// SUM_BLOCK and TILE come from the build options, the same sizes as the CUDA
// kernels'.
const char* kernel_source = R"CLC(
__kernel void tree_sum(__global const float* in, __global float* out, uint n) {
    __local float sdata[SUM_BLOCK];
    const uint tid = get_local_id(0), i = get_global_id(0);
    sdata[tid] = i < n ? in[i] : 0.0f;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint s = get_local_size(0) / 2; s > 0; s >>= 1) {
        if (tid < s) sdata[tid] += sdata[tid + s];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (tid == 0) out[get_group_id(0)] = sdata[0];
}

__kernel void tiled_matmul(__global const float* a, __global const float* b, __global float* c, int n) {
    __local float as[TILE][TILE];
    __local float bs[TILE][TILE];
    const int tx = get_local_id(0), ty = get_local_id(1);
    const int row = get_group_id(1) * TILE + ty, col = get_group_id(0) * TILE + tx;
    float sum = 0;
    for (int k0 = 0; k0 < n; k0 += TILE) {
        as[ty][tx] = a[row * n + k0 + tx];
        bs[ty][tx] = b[(k0 + ty) * n + col];
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int k = 0; k < TILE; ++k) sum += as[ty][k] * bs[k][tx];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    c[row * n + col] = sum;
}
)CLC";

// One OpenCL handle, released with its owner.
template <class H, cl_int (*release)(H)>
class handle {
   public:
    handle() = default;
    explicit handle(H h) : h_(h) {}
    ~handle() {
        if (h_ != nullptr) release(h_);
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    handle& operator=(H h) {
        if (h_ != nullptr) release(h_);
        h_ = h;
        return *this;
    }
    H get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

   private:
    H h_ = nullptr;
};
using context_handle = handle<cl_context, clReleaseContext>;
using queue_handle = handle<cl_command_queue, clReleaseCommandQueue>;
using program_handle = handle<cl_program, clReleaseProgram>;
using kernel_handle = handle<cl_kernel, clReleaseKernel>;
using buffer_handle = handle<cl_mem, clReleaseMemObject>;

// The first CPU device of any platform, its queue and the built kernels;
// `why` says what is missing when there is none.
class opencl_cpu {
   public:
    opencl_cpu() {
        cl_uint platforms = 0;
        if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) {
            why = "no OpenCL platform";
            return;
        }
        std::vector<cl_platform_id> ids(platforms);
        clGetPlatformIDs(platforms, ids.data(), nullptr);
        for (cl_platform_id p : ids)
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) == CL_SUCCESS) break;
        if (device == nullptr) {
            why = "no OpenCL CPU device";
            return;
        }
        char name[256] = {};
        clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
        device_name = name;
        cl_int err = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
        if (context) queue = clCreateCommandQueue(context.get(), device, 0, &err);
        if (!queue) {
            why = "no OpenCL context or queue (error " + std::to_string(err) + ")";
            return;
        }
        program = clCreateProgramWithSource(context.get(), 1, &kernel_source, nullptr, &err);
        const std::string options = "-DSUM_BLOCK=" + std::to_string(sum_block) + " -DTILE=" + std::to_string(mat_tile);
        if (!program || clBuildProgram(program.get(), 1, &device, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
            why = "the OpenCL kernels did not build";
            return;
        }
        tree_sum = clCreateKernel(program.get(), "tree_sum", &err);
        tiled_matmul = clCreateKernel(program.get(), "tiled_matmul", &err);
        if (!tree_sum || !tiled_matmul) why = "the OpenCL kernels were not found";
    }

    // A device copy of h (nothing when it cannot be made).
    template <class T>
    cl_mem buffer(const std::vector<T>& h) const {
        return buffer(sizeof(T) * h.size(), const_cast<T*>(h.data()));
    }
    cl_mem buffer(std::size_t bytes, void* from = nullptr) const {
        return clCreateBuffer(context.get(), CL_MEM_READ_WRITE | (from ? CL_MEM_COPY_HOST_PTR : 0), bytes, from,
                              nullptr);
    }
    bool read(cl_mem m, void* to, std::size_t bytes) const {
        return clEnqueueReadBuffer(queue.get(), m, CL_TRUE, 0, bytes, to, 0, nullptr, nullptr) == CL_SUCCESS;
    }

    std::string why, device_name;
    cl_device_id device = nullptr;
    context_handle context;
    queue_handle queue;
    program_handle program;
    kernel_handle tree_sum, tiled_matmul;
};

opencl_cpu& cl() {
    static opencl_cpu c;
    return c;
}

// One pass of the tree kernel: a partial per block of the n values at src.
bool sum_pass(cl_mem src, cl_mem dst, unsigned n) {
    cl_kernel k = cl().tree_sum.get();
    const std::size_t global = std::size_t(n + sum_block - 1) / sum_block * sum_block, local = sum_block;
    clSetKernelArg(k, 0, sizeof src, &src);
    clSetKernelArg(k, 1, sizeof dst, &dst);
    clSetKernelArg(k, 2, sizeof n, &n);
    return clEnqueueNDRangeKernel(cl().queue.get(), k, 1, nullptr, &global, &local, 0, nullptr, nullptr) == CL_SUCCESS;
}

// Passes until one value is left; returns the buffer holding it, or nothing
// when an enqueue failed.
cl_mem sum_on_device(cl_mem in, unsigned n, cl_mem a, cl_mem b) {
    cl_mem src = in, dst = a;
    for (; n > 1; n = (n + sum_block - 1) / sum_block) {
        if (!sum_pass(src, dst, n)) return nullptr;
        src = dst;
        dst = dst == a ? b : a;
    }
    clFinish(cl().queue.get());
    return src;
}

void BM_opencl_tree_sum(benchmark::State& st) {
    const buffer_handle in(cl().buffer(bench::sum_input()));
    const std::size_t partials = sum_n / sum_block;
    const buffer_handle a(cl().buffer(sizeof(float) * partials)), b(cl().buffer(sizeof(float) * partials));
    if (!in || !a || !b) return st.SkipWithError("clCreateBuffer failed");
    const bench::sum_reference& want = bench::tree_sum_reference();
    // Bitwise: the reference adds in the kernel's order.
    std::vector<float> first_pass(partials);
    const bool first_pass_ok = sum_pass(in.get(), a.get(), sum_n) &&
                               cl().read(a.get(), first_pass.data(), sizeof(float) * partials) &&
                               first_pass == want.first_pass;
    const cl_mem total_at = sum_on_device(in.get(), sum_n, a.get(), b.get());
    float total = 0;
    if (!bench::checked(st, first_pass_ok && total_at && cl().read(total_at, &total, sizeof total) &&
                                total == want.total))
        return;
    for (auto _ : st) sum_on_device(in.get(), sum_n, a.get(), b.get());
    st.SetBytesProcessed(st.iterations() * std::int64_t(sum_n) * 4);
}
BENCHMARK(BM_opencl_tree_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sum_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

bool matmul_on_device(cl_mem a, cl_mem b, cl_mem c) {
    cl_kernel k = cl().tiled_matmul.get();
    const int n = mat_n;
    clSetKernelArg(k, 0, sizeof a, &a);
    clSetKernelArg(k, 1, sizeof b, &b);
    clSetKernelArg(k, 2, sizeof c, &c);
    clSetKernelArg(k, 3, sizeof n, &n);
    const std::size_t global[2] = {std::size_t(mat_n), std::size_t(mat_n)};
    const std::size_t local[2] = {std::size_t(mat_tile), std::size_t(mat_tile)};
    const bool ok = clEnqueueNDRangeKernel(cl().queue.get(), k, 2, nullptr, global, local, 0, nullptr, nullptr) ==
                    CL_SUCCESS;
    clFinish(cl().queue.get());
    return ok;
}

void BM_opencl_tiled_matmul(benchmark::State& st) {
    const std::size_t bytes = sizeof(float) * std::size_t(mat_n) * mat_n;
    const buffer_handle a(cl().buffer(bench::mat_a())), b(cl().buffer(bench::mat_b())), c(cl().buffer(bytes));
    if (!a || !b || !c) return st.SkipWithError("clCreateBuffer failed");
    std::vector<float> got(std::size_t(mat_n) * mat_n);
    // Exact: small integers (see mat_a).
    if (!bench::checked(st, matmul_on_device(a.get(), b.get(), c.get()) && cl().read(c.get(), got.data(), bytes) &&
                                got == bench::mat_reference()))
        return;
    for (auto _ : st) matmul_on_device(a.get(), b.get(), c.get());
    bench::count_flops(st);
}
BENCHMARK(BM_opencl_tiled_matmul)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_matmul_omp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!cl().why.empty()) {
        std::printf("opencl_barrier_bench: %s; nothing to measure\n", cl().why.c_str());
        return 0;
    }
    std::printf("OpenCL CPU device: %s\n", cl().device_name.c_str());
    return bench::run_with_ratios(argc, argv,
                                  {
                                      {"BM_opencl_tree_sum", "BM_sum_omp"},
                                      {"BM_opencl_tiled_matmul", "BM_matmul_omp"},
                                  });
}
