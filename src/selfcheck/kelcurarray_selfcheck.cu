// Self-check of the ragged array: push, pull, resize and a kernel that fills
// every sub-array, each step followed by the error trap.
#include <cstdio>
#include <new>

#include "vudevide3/kelcu_cudafunctions.hpp"
#include "vudevide3/kelcurarray.hpp"
#include "vudevide3/selfcheck.hpp"

namespace didevad {

__global__ void test_kelcurarray1_kf1(curarray<int>* dq) {
    if (dq == nullptr) return;
    const int count = dq->count;
    if (count <= 0) return;
    // Unsigned, so the stride never overflows near the end of a large count.
    const unsigned long long stride = static_cast<unsigned long long>(blockDim.x) * gridDim.x;
    const unsigned long long first = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    for (unsigned long long s = first; s < static_cast<unsigned long long>(count); s += stride) {
        int* a = dq->devarrays[s];
        const int n = dq->sizes[s];
        if (a == nullptr) continue;
        for (int j = 0; j < n; ++j) a[j] = j;
    }
}

namespace {

void print_leading_sizes(const curarray<int>& q) {
    for (int i = 0; i < 5 && i < q.count; ++i) std::printf("array[%d], size %d\n", i, q.sizes[i]);
}

}  // namespace

void test_kelcurarray1() {
    std::printf("test_kelcurarray1:\n");
    int saved = 0;
    cudaGetDevice(&saved);
    curarray<int>* q = new (std::nothrow) curarray<int>();
    if (q == nullptr) return;
    q->device = saved;
    q->allocate(100);

    curarray_device_new(q);
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int i = 0; i < 100; ++i) q->resize(i, 5);
    curarray_push(q);
    curarray_pull(q);
    cuda_errortrap("debug: error trap 2");
    print_leading_sizes(*q);

    for (int j = 0; j < 100; ++j) {
        q->resize(j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(q);
    curarray_pull(q);

    // Without an image there is nothing for the kernel to fill.
    if (q->devptr != nullptr) kelcu_launch(test_kelcurarray1_kf1, 128, 1, q->devptr);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(q);
    cuda_errortrap("debug: error trap pull2");
    print_leading_sizes(*q);

    int before = 0;
    cudaGetDevice(&before);
    if (q->device >= 0) cudaSetDevice(q->device);
    delete q;
    cudaSetDevice(before);
    cuda_errortrap("debug: error trap 3");
}

}  // namespace didevad
