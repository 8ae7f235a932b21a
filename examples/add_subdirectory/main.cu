// Sends an array to the device, sums it there and prints the sum.
#include <cstdio>

#include "vudevide3/kelcuarray.hpp"

__global__ void scale_kf(didevad::cuarray<float>* a, float f) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < a->length) a->data[i] *= f;
}

int main() {
    didevad::cuarray<float> a;
    a.resize(10);
    for (int i = 0; i < a.length; ++i) a.data[i] = float(i);
    didevad::cuarray<float>* dev = nullptr;
    if (a.device_send(&dev) != 1) {
        std::printf("consumer: no device image\n");
        return 1;
    }
    kelcu_launch(scale_kf, 1, 32, dev, 2.0f);
    const cudaError_t err = cudaDeviceSynchronize();
    a.device_free(&dev);
    std::printf("consumer: %s\n", cudaGetErrorString(err));
    return err == cudaSuccess ? 0 : 1;
}
