// A device allocation owned by a scope.
#pragma once

#include <cstddef>

#include "vudevide3/vudevide3.hpp"

namespace didevad::detail {

// An array of T in device memory, released when it goes out of scope.
template <typename T>
class device_array {
   public:
    device_array() = default;
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;
    ~device_array() { cudaFree(ptr_); }

    cudaError_t allocate(std::size_t count) { return cudaMalloc(&ptr_, count * sizeof(T)); }
    T* get() const { return ptr_; }

   private:
    T* ptr_ = nullptr;
};

}  // namespace didevad::detail
