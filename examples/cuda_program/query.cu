// Device query.
#include <cstdio>
#include <cstdlib>

#include "kernels.cuh"

bool print_device() {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return false;
    }
    int runtime = 0;
    CHECK(cudaRuntimeGetVersion(&runtime));
    cudaDeviceProp prop;
    CHECK(cudaGetDeviceProperties(&prop, 0));
    std::printf("device 0: %s, compute capability %d.%d, runtime %d.%d\n", prop.name, prop.major, prop.minor,
                runtime / 1000, runtime % 1000 / 10);
    std::printf("  %d multiprocessors, warp size %d, up to %d threads per block, %zu bytes of shared memory per block\n",
                prop.multiProcessorCount, prop.warpSize, prop.maxThreadsPerBlock, prop.sharedMemPerBlock);
    std::printf("  %.1f GiB of global memory\n", double(prop.totalGlobalMem) / (1024.0 * 1024.0 * 1024.0));
    return true;
}
