#include "vudevide3/kelcuarray.hpp"

#include <algorithm>
#include <cstdio>

#include "scratch_record.hpp"

namespace didevad {

template <typename T>
void reset_fields(cuarray<T>& r) {
    r.length = 0;
    r.data = nullptr;
}

template <typename T>
void cuarray<T>::resize(int n) {
    if (n <= 0) {
        delete[] data;
        data = nullptr;
        length = 0;
        return;
    }
    T* fresh = new T[n];  // may throw; the record is untouched then
    const int keep = data != nullptr ? std::min(length, n) : 0;
    std::copy(data, data + keep, fresh);
    std::fill(fresh + keep, fresh + n, T(0));
    delete[] data;
    data = fresh;
    length = n;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
    device_free(dptr);
    detail::scratch_record<cuarray<T>> img;
    const bool has_elements = length >= 0 && data != nullptr;
    if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
        *dptr = nullptr;
        return has_elements ? -1 : -4;
    }
    if (has_elements) {
        if (cudaMalloc(&img.rec.data, sizeof(T) * std::size_t(length)) != cudaSuccess) {
            // The record was never written: release it rather than leave an
            // image with an undefined element pointer.
            cudaFree(*dptr);
            *dptr = nullptr;
            return -2;
        }
        img.rec.length = length;
    }
    if (!img.write(*dptr)) {
        // An unwritten record would later be read as garbage: no image.
        cudaFree(img.rec.data);
        cudaFree(*dptr);
        *dptr = nullptr;
        return -3;
    }
    if (has_elements &&
        cudaMemcpy(img.rec.data, data, sizeof(T) * std::size_t(length), cudaMemcpyHostToDevice) != cudaSuccess) {
        return -3;
    }
    return 1;
}

template <typename T>
int cuarray<T>::device_send(cuarray<T>** dptr) {
    if (*dptr == nullptr) return _device_send_overwrite(dptr);
    detail::scratch_record<cuarray<T>> img;
    if (!img.read(*dptr)) return -1;
    if (img.rec.length != length) return _device_send_overwrite(dptr);
    // Same length: only the elements travel; the record stays as it is.
    const std::size_t bytes = length > 0 && data != nullptr ? sizeof(T) * std::size_t(length) : 0;
    return cudaMemcpy(img.rec.data, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess ? 1 : -1;
}

template <typename T>
int cuarray<T>::device_free(cuarray<T>** dptr) {
    if (*dptr == nullptr) return 1;
    detail::scratch_record<cuarray<T>> img;
    const bool read = img.read(*dptr);
    if (read) cudaFree(img.rec.data);
    cudaFree(*dptr);
    *dptr = nullptr;
    return read ? 1 : -1;
}

template class cuarray<float>;
template class cuarray<int>;

__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum) {
    *dsum = 0.0f;
    for (int i = 0; i < dq->length; ++i) *dsum = *dsum + dq->data[i];
}

float test_cuarray_sum(cuarray<float>* q) {
    float result = 0.0f;
    float* dsum = nullptr;
    cudaMalloc(&dsum, sizeof(float));
    cuarray<float>* dq = nullptr;
    const int res = q->device_send(&dq);
    std::printf("error: res=%d\n", res);
    // Without an image or a result slot the kernel would dereference null,
    // and an unwritten slot holds garbage: the result then stays 0.
    const bool launch = dq != nullptr && dsum != nullptr;
    if (launch) kelcu_launch(test_cuarray_sum_kf, 1, 1, dq, dsum);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
    if (launch) cudaMemcpy(&result, dsum, sizeof(float), cudaMemcpyDeviceToHost);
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
