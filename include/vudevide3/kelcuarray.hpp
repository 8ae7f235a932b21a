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

// Appends one n-dimensional array record to fp: the rank (shape->length) as
// a 32-bit int, the rank dimensions, then the buffer's elements in buffer
// order, all in host byte order with nothing around them. A rank <= 0 writes
// the rank alone; a dimension <= 0 makes the size 0, and the record ends
// after the dimensions. The caller opens, flushes and closes the file.
// Returns 0 when the record was written; otherwise nothing is written unless
// a write itself fails:
//  -1  fp is null: prints "fwrite_ndarray: fp=NULL";
//  -2  buffer->length differs from the shape's size (the product of the
//      dimensions; 1 for rank <= 0): prints "fwrite_ndarray: buffer is size
//      %ld, while shape is size %ld". A product beyond the 64-bit range is
//      refused the same way, its size shown as 9223372036854775807;
//  -3  shape or buffer is null, or a record whose fields would be read has
//      a null data pointer: prints "fwrite_ndarray: shape or buffer is NULL";
//  -4  a write fell short (no message; what was written stays).
template <typename T>
int fwrite_ndarray(std::FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

}  // namespace didevad
