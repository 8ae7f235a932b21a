// Views for kernels: cuarray_view<T> is the length and element pointer of a
// cuarray image, curarray_view<T> the count, size table and pointer table of
// a curarray image. They own nothing and are trivially copyable, so a kernel
// takes one by value and reaches the elements without first reading an image
// record through a pointer. Plain value types: they need only the
// configuration header.
#pragma once

#include <type_traits>

#include "vudevide3/config.hpp"

namespace didevad {

template <typename T>
struct cuarray_view {
    int length;  // number of elements
    T* data;     // the elements; null when there are none

    VUDEVIDE3_HD cuarray_view() : length(0), data(nullptr) {}
    VUDEVIDE3_HD cuarray_view(const int n, T* p) : length(n), data(p) {}

    VUDEVIDE3_HD int size() const { return length > 0 ? length : 0; }
    VUDEVIDE3_HD bool empty() const { return size() == 0; }

    // Element i for 0 <= i < size(); like a raw pointer, the index is not
    // checked.
    VUDEVIDE3_HD T& operator[](const int i) const { return data[i]; }

    VUDEVIDE3_HD T* begin() const { return data; }
    VUDEVIDE3_HD T* end() const { return data + size(); }
};

template <typename T>
struct curarray_view {
    int count;         // number of sub-arrays
    int* sizes;        // element count of each sub-array
    T* const* arrays;  // storage of each sub-array, null where it has none

    VUDEVIDE3_HD curarray_view() : count(0), sizes(nullptr), arrays(nullptr) {}
    VUDEVIDE3_HD curarray_view(const int n, int* s, T* const* a) : count(n), sizes(s), arrays(a) {}

    // Sub-array i for 0 <= i < count (not checked). An entry without storage
    // is empty, whatever size it lists, as a pull reads it.
    VUDEVIDE3_HD cuarray_view<T> operator[](const int i) const {
        return cuarray_view<T>(arrays[i] != nullptr ? sizes[i] : 0, arrays[i]);
    }
    VUDEVIDE3_HD int size(const int i) const { return (*this)[i].size(); }

    // Element j of sub-array i (neither index is checked).
    VUDEVIDE3_HD T& operator()(const int i, const int j) const { return arrays[i][j]; }
};

static_assert(std::is_trivially_copyable<cuarray_view<float>>::value &&
                  std::is_trivially_copyable<curarray_view<int>>::value,
              "views are kernel arguments, copied byte for byte");

// Results of the calls that read a device image back on the host (the
// copy-backs and the view getters of cuarray and curarray). Nothing of these
// calls prints; after a runtime failure the runtime's last error says why.
enum : int {
    image_done = 1,           // success
    image_unreadable = -1,    // the image record could not be read (or its device not selected)
    image_no_room = -2,       // the host side cannot take the elements (capacity, allocation)
    image_copy_failed = -3,   // copying the elements to the host failed
    image_inconsistent = -4,  // the image contradicts itself or its host record
    image_no_image = -5,      // a null argument: no image to read, or nowhere to put it
};

}  // namespace didevad
