#include "vudevide3/kelcuarray.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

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

// A null dptr (-5) leaves nowhere to keep or find an image: the sends and
// the free refuse it before touching anything.
constexpr int no_image_slot = -5;

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
    if (dptr == nullptr) return no_image_slot;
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
    if (dptr == nullptr) return no_image_slot;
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
    if (dptr == nullptr) return no_image_slot;
    if (*dptr == nullptr) return 1;
    detail::scratch_record<cuarray<T>> img;
    const bool read = img.read(*dptr);
    if (read) cudaFree(img.rec.data);
    cudaFree(*dptr);
    *dptr = nullptr;
    return read ? 1 : -1;
}

// ---- reading an image back ----

namespace {

template <typename T>
std::size_t bytes_of(int n) {
    return sizeof(T) * std::size_t(n);  // n >= 0 at every caller
}

// The length and element pointer the image dev lists, read into a scratch
// record (never a host record that would own them). Only images a send can
// build are accepted: a length of 0 or more, with storage when positive.
template <typename T>
int image_fields(const cuarray<T>* dev, cuarray_view<T>* out) {
    if (dev == nullptr) return image_no_image;
    detail::scratch_record<cuarray<T>> img;
    if (!img.read(dev)) return image_unreadable;
    const int n = img.rec.length;
    if (n < 0 || (n > 0 && img.rec.data == nullptr)) return image_inconsistent;
    *out = cuarray_view<T>(n, n > 0 ? img.rec.data : nullptr);
    return image_done;
}

template <typename T>
bool copy_to_host(T* dst, const cuarray_view<T>& src) {
    return src.length == 0 || cudaMemcpy(dst, src.data, bytes_of<T>(src.length), cudaMemcpyDeviceToHost) == cudaSuccess;
}

}  // namespace

template <typename T>
int cuarray<T>::device_receive(const cuarray<T>* dev) {
    cuarray_view<T> img;
    const int found = image_fields(dev, &img);
    if (found != image_done) return found;
    if (img.length == 0) {
        resize(0);
        return image_done;
    }
    if (img.length == length && data != nullptr) {
        return copy_to_host(data, img) ? image_done : image_copy_failed;
    }
    // Another length: the elements go into a new array first, so a failure
    // leaves the record as it was.
    T* fresh = new (std::nothrow) T[std::size_t(img.length)];
    if (fresh == nullptr) return image_no_room;
    if (!copy_to_host(fresh, img)) {
        delete[] fresh;
        return image_copy_failed;
    }
    delete[] data;
    data = fresh;
    length = img.length;
    return image_done;
}

template <typename T>
detail::checked_result<detail::cuarray_element, T, int> cuarray_receive(const cuarray<T>* dev, T* dst, int capacity,
                                                                        int* length) {
    if (dev == nullptr || capacity < 0 || (dst == nullptr && capacity > 0)) return image_no_image;
    cuarray_view<T> img;
    const int found = image_fields(dev, &img);
    if (found != image_done) return found;
    if (length != nullptr) *length = img.length;
    if (img.length > capacity) return image_no_room;
    return copy_to_host(dst, img) ? image_done : image_copy_failed;
}

template <typename T>
detail::checked_result<detail::cuarray_element, T, int> cuarray_device_view(const cuarray<T>* dev,
                                                                            cuarray_view<T>* view) {
    if (view == nullptr) return image_no_image;
    *view = cuarray_view<T>();
    return image_fields(dev, view);
}

template int cuarray_receive<float>(const cuarray<float>*, float*, int, int*);
template int cuarray_receive<int>(const cuarray<int>*, int*, int, int*);
template int cuarray_device_view<float>(const cuarray<float>*, cuarray_view<float>*);
template int cuarray_device_view<int>(const cuarray<int>*, cuarray_view<int>*);

template class cuarray<float>;
template class cuarray<int>;

namespace {

// The number of elements a shape describes: the product of its dimensions,
// 0 when one of them is 0 or less, 1 for rank <= 0. False when the product
// leaves the 64-bit range (a zero dimension still makes it 0).
bool shape_size(const cuarray<int>& shape, long* size) {
    constexpr long max_size = std::numeric_limits<long>::max();
    long product = 1;
    bool overflow = false, empty = false;
    for (int k = 0; k < shape.length; ++k) {
        const int d = shape.data[k];
        if (d <= 0) {
            empty = true;
        } else if (product > max_size / d) {
            overflow = true;
        } else {
            product *= d;
        }
    }
    *size = empty ? 0 : overflow ? max_size : product;
    return empty || !overflow;
}

template <typename T>
bool write_items(std::FILE* fp, const T* items, std::size_t count) {
    return std::fwrite(items, sizeof(T), count, fp) == count;
}

}  // namespace

template <typename T>
detail::checked_result<detail::ndarray_element, T, int> fwrite_ndarray(std::FILE* fp, const cuarray<int>* shape,
                                                                       const cuarray<T>* buffer) {
    static_assert(sizeof(long) == 8, "sizes are printed with %ld");
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return -1;
    }
    const int rank = shape != nullptr ? shape->length : 0;
    if (shape == nullptr || buffer == nullptr || (rank > 0 && shape->data == nullptr)) {
        std::printf("fwrite_ndarray: shape or buffer is NULL\n");
        return -3;
    }
    long size = 0;
    const bool representable = shape_size(*shape, &size);
    if (!representable || long(buffer->length) != size) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", long(buffer->length), size);
        return -2;
    }
    const bool with_elements = rank > 0 && size != 0;
    if (with_elements && buffer->data == nullptr) {
        std::printf("fwrite_ndarray: shape or buffer is NULL\n");
        return -3;
    }
    bool ok = write_items(fp, &rank, 1);
    if (rank > 0) ok = write_items(fp, shape->data, std::size_t(rank)) && ok;
    if (with_elements) ok = write_items(fp, buffer->data, std::size_t(buffer->length)) && ok;
    return ok ? 0 : -4;
}

template int fwrite_ndarray<float>(std::FILE*, const cuarray<int>*, const cuarray<float>*);

}  // namespace didevad
