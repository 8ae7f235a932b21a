// cuarray<T>: a fixed-length host array that can be sent to the device as a
// "device image" (a copy of the record in device memory whose data points to
// device memory), so a kernel reaches length and elements through one pointer.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vudevide3/array_views.hpp"
#include "vudevide3/element_types.hpp"
#include "vudevide3/vudevide3.hpp"

namespace didevad {

// Compiled for T = float and T = int.
template <typename T>
class cuarray {
   public:
    using element_type = typename detail::cuarray_element<T>::type;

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
    // -4: allocating the record of an empty image failed (no image);
    // -5: dptr is null, so there is nowhere to keep an image: nothing done.
    int _device_send_overwrite(cuarray<T>** dptr);

    // Brings the image *dptr up to date, reusing it when its length matches.
    // 1: success; -1: the existing image could not be read or its elements
    // not written; -5: dptr is null (nothing done); otherwise the result of
    // _device_send_overwrite.
    int device_send(cuarray<T>** dptr);

    // Releases the image and sets *dptr to null in every case. 1: success (or
    // nothing to do); -1: the image record could not be read, so its element
    // buffer could not be released; -5: dptr is null (nothing done).
    int device_free(cuarray<T>** dptr);

    // ---- reading an image back ----
    // The sends above only ever write to the device; these calls read an
    // image (typically after a kernel changed its elements) without making a
    // host record of the image record, whose destructor would release device
    // memory as host memory. Results: the image_* codes of array_views.hpp.

    // Makes this record's length and elements those of the image dev: a
    // record of another length gets a new host array (non-throwing
    // allocation). An image whose length is 0 empties the record.
    //  1  done;
    // -1  the image record could not be read: the record is unchanged;
    // -2  the new host array could not be allocated: unchanged;
    // -3  copying the elements failed: the record is unchanged when its
    //     length had to change, otherwise its elements are undefined;
    // -4  the image is not one a send builds (negative length, or elements
    //     listed without storage): unchanged;
    // -5  dev is null: unchanged.
    int device_receive(const cuarray<T>* dev);

    // This record's length and elements as a view: of host elements for a
    // host record; of device elements when called on an image in a kernel
    // (`dq->view()`).
    __host__ __device__ cuarray_view<T> view() const { return cuarray_view<T>(length, data); }
};

static_assert(sizeof(cuarray<float>) == 16, "cuarray record layout is shared with the device");
static_assert(offsetof(cuarray<float>, length) == 0, "cuarray record layout is shared with the device");
static_assert(offsetof(cuarray<float>, data) == 8, "cuarray record layout is shared with the device");
static_assert(sizeof(cuarray<int>) == 16 && offsetof(cuarray<int>, data) == 8, "cuarray layout");

// Copies the elements of the image dev into dst, which has room for
// `capacity` elements; *length (when length is not null) receives the
// image's length, also when it does not fit. Results as device_receive:
// 1 done (the first *length elements of dst written); -1 image unreadable;
// -2 the image holds more than capacity elements (nothing copied); -3 the
// element copy failed (dst's first *length elements undefined); -4 an
// inconsistent image; -5 dev is null, capacity is negative, or dst is null
// with a positive capacity.
template <typename T>
detail::checked_result<detail::cuarray_element, T, int> cuarray_receive(const cuarray<T>* dev, T* dst, int capacity,
                                                                        int* length = nullptr);

// The view a kernel takes by value for the image dev: its length and device
// element pointer, read from the image record. Valid while the image exists
// unchanged in length (a send that rebuilds the image, or device_free, ends
// it). *view is empty after a failure. Results: 1 done; -1 the image record
// could not be read; -4 an inconsistent image; -5 dev or view is null.
template <typename T>
detail::checked_result<detail::cuarray_element, T, int> cuarray_device_view(const cuarray<T>* dev,
                                                                            cuarray_view<T>* view);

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
// Compiled for T = float.
template <typename T>
detail::checked_result<detail::ndarray_element, T, int> fwrite_ndarray(std::FILE* fp, const cuarray<int>* shape,
                                                                       const cuarray<T>* buffer);

}  // namespace didevad
