#include "vudevide3/kelcuarray.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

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
int fwrite_ndarray(std::FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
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
