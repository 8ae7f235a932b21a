// cuarray<T>: a fixed-length host array that can be sent to the device as a
// "device image" (a copy of the record in device memory whose data points to
// device memory), so a kernel reaches length and elements through one pointer.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vudevide3/vudevide3.hpp"

namespace didevad {

template <typename T>
class cuarray {
   public:
    int length;  // number of elements
    T* data;     // host elements in a host record, device elements in an image; null when empty

    __host__ __device__ cuarray() : length(0), data(nullptr) {}

    // On the host releases host elements; on the device, elements from the
    // device heap. Device images are never destroyed this way: device_free
    // releases them.
    __host__ __device__ ~cuarray() {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        length = 0;
    }

    // A record owns its elements: a copy would release them twice.
    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;
    cuarray(cuarray&& other) noexcept : length(other.length), data(other.data) {
        other.length = 0;
        other.data = nullptr;
    }
    cuarray& operator=(cuarray&& other) noexcept;

    // Reallocates to n elements, keeping the leading ones and zeroing the
    // rest. Throws std::bad_alloc on failure, leaving the record unchanged.
    // n <= 0 empties the record.
    void resize(int n);

    // Releases the image *dptr holds (if any) and builds a new one from this
    // record. 1: success; -1: allocating the image record failed (no image);
    // -2: allocating the element buffer failed (no image, *dptr null);
    // -3: a copy to the device failed (copying the record: no image;
    // copying the elements: the image exists, its elements are undefined);
    // -4: allocating the record of an empty image failed (no image).
    int _device_send_overwrite(cuarray<T>** dptr);

    // Brings the image *dptr up to date, reusing it when its length matches.
    // 1: success; -1: the existing image could not be read or its elements
    // not written; otherwise the result of _device_send_overwrite.
    int device_send(cuarray<T>** dptr);

    // Releases the image and sets *dptr to null in every case. 1: success (or
    // nothing to do); -1: the image record could not be read, so its element
    // buffer could not be released.
    int device_free(cuarray<T>** dptr);
};

static_assert(sizeof(cuarray<float>) == 16, "cuarray record layout is shared with the device");
static_assert(offsetof(cuarray<float>, length) == 0, "cuarray record layout is shared with the device");
static_assert(offsetof(cuarray<float>, data) == 8, "cuarray record layout is shared with the device");
static_assert(sizeof(cuarray<int>) == 16 && offsetof(cuarray<int>, data) == 8, "cuarray layout");

template <typename T>
cuarray<T>& cuarray<T>::operator=(cuarray&& other) noexcept {
    if (this != &other) {
        delete[] data;
        length = other.length;
        data = other.data;
        other.length = 0;
        other.data = nullptr;
    }
    return *this;
}

// Sums the image of *q on the device with one thread; prints the send's code
// ("error: res=%d") and any kernel error.
float test_cuarray_sum(cuarray<float>* q);
__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum);

// Self-check: sums 0..99 on the device; prints three lines.
void test_cuarray();

}  // namespace didevad
