// curarray<T>: a ragged array -- `count` sub-arrays, each with its own number
// of elements -- kept in host memory and mirrored on one CUDA device. A kernel
// receives one pointer, the device image of the record, and finds the count,
// the size table and the table of device storage pointers behind it.
#pragma once

#include <cstddef>
#include <type_traits>

#include "vudevide3/array_views.hpp"
#include "vudevide3/element_types.hpp"
#include "vudevide3/vudevide3.hpp"

namespace didevad {

// Compiled for T = int.
template <typename T>
class curarray {
   public:
    using element_type = typename detail::curarray_element<T>::type;

    // The record travels byte for byte between host and device: the field
    // order and widths below are part of the interface (see the asserts).
    int device;           // device of the image and all device storage; -1 without an image
    curarray<T>* devptr;  // host record: device address of the image; null in the image
    int count;            // number of sub-arrays
    int* sizes;           // element count of each sub-array (host table / device table)
    T** hostarrays;       // host storage of each sub-array, null when empty; null in the image
    T** devarrays;        // device storage of each sub-array, null when it has none (host table / device table)

    __host__ __device__ curarray()
        : device(-1), devptr(nullptr), count(0), sizes(nullptr), hostarrays(nullptr), devarrays(nullptr) {}

    // On the host: deletes the device image, then releases every sub-array's
    // host storage and the three tables. On the device a record owns nothing
    // (images are made and released by the host), so only the fields reset.
    __host__ __device__ ~curarray() {
#if defined(__CUDA_ARCH__)
        device = -1;
        devptr = nullptr;
        count = 0;
        sizes = nullptr;
        hostarrays = nullptr;
        devarrays = nullptr;
#else
        release();
#endif
    }

    // A record owns its storage and its image: a copy would release them twice.
    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;

    // Gives the record n empty sub-arrays (sizes 0, no storage). A record that
    // already holds sub-arrays or an image releases them first, as the
    // destructor does. n <= 0, or a failed table allocation, leaves count 0
    // and all three tables null.
    void allocate(int n);

    // Sets sub-array `index` to n elements, keeping the leading ones and
    // zeroing new ones; n <= 0 empties it. Host side only: the next push
    // brings the device along. An index outside [0, count), an unchanged
    // size, or a failed host allocation leaves the record as it was.
    void resize(int index, int n);

   private:
    void release();
};

static_assert(std::is_standard_layout<curarray<int>>::value, "curarray record layout is shared with the device");
static_assert(sizeof(curarray<int>) == 48, "curarray record layout is shared with the device");
static_assert(offsetof(curarray<int>, device) == 0, "curarray record layout is shared with the device");
static_assert(offsetof(curarray<int>, devptr) == 8, "curarray record layout is shared with the device");
static_assert(offsetof(curarray<int>, count) == 16, "curarray record layout is shared with the device");
static_assert(offsetof(curarray<int>, sizes) == 24, "curarray record layout is shared with the device");
static_assert(offsetof(curarray<int>, hostarrays) == 32, "curarray record layout is shared with the device");
static_assert(offsetof(curarray<int>, devarrays) == 40, "curarray record layout is shared with the device");

// Result codes of push, pull and device delete.
enum : int {
    curarray_done = 1,       // the work was done and every runtime call succeeded
    curarray_nothing = 0,    // null record (or, for delete, no image): nothing to do
    curarray_refused = -1,   // nothing was changed: no usable image, see the printed line
    curarray_partial = -2,   // done, but some step failed; each failure printed a line
};

// The view a kernel takes by value for q's image: the count and the image's
// device size and pointer tables (read from the image record, on the
// record's device; the current device is restored). Push and pull write into
// those same tables, so the view stays valid across them, and a kernel's
// changes through it are what the next pull brings back; it ends when the
// image is deleted or rebuilt (curarray_device_delete, curarray_device_new,
// allocate, the destructor). *view is empty after a failure. Prints nothing.
//  1  done;
// -1  the image record could not be read, or its device not selected;
// -4  the image was built for another count than q's;
// -5  q or view is null, or q has no image.
template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_device_view(const curarray<T>* q,
                                                                              curarray_view<T>* view);

// Builds the device image on the current device and records that device in
// q->device; an existing image is deleted first. Every non-empty sub-array
// gets device storage holding its elements. The image is built whole or not
// at all: if an allocation or a table copy fails, everything it had made is
// released, q->devptr stays null, q->device is -1, and the runtime's last
// error tells why. A failed element copy leaves the image in place with those
// elements undefined (the next push copies them again). No line is printed.
template <typename T>
detail::checked_result<detail::curarray_element, T, void> curarray_device_new(curarray<T>* q);

// Makes the image match the host record, on the record's device, restoring
// the calling thread's current device before it returns. Storage is
// reallocated only for sub-arrays whose size (or device pointer) differs
// from the image's; every non-empty sub-array's elements are copied.
// Runtime errors are reported by one line "curarray_push cuda error: :<text>".
// Refused (-1, nothing changed) with a line of the same label when there is
// no image ("no device image"), when count differs from the image's
// ("sub-array count differs from the device image's"), when the image or its
// tables cannot be read, or when the scratch tables cannot be allocated
// ("host allocation failed"). Whatever fails, the image never lists released
// storage with a positive size: a sub-array whose new storage could not be
// allocated is empty on the device until a later push succeeds.
template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_push(curarray<T>* q);

// Brings sizes and elements from the image back to the host record, on the
// record's device, restoring the current device. Never writes to the device,
// never changes count, device or the host's device pointer table (the host
// table owns the device storage). Errors pending on entry are reported with
// "dbg1", errors reading the image with "dbg2" and "dbg3", and each
// sub-array's copy with "<i> dbg <size>". Refused like push (lines labelled
// "dbg1" for no image, "dbg2" for a count mismatch or a failed scratch
// allocation). A sub-array whose new host storage cannot be allocated is left
// as it was and reported ("<i> dbg <size> :host allocation failed").
template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_pull(curarray<T>* q);

// Releases the image and all device storage, on the record's device,
// restoring the current device; afterwards device is -1 and devptr null, the
// host sub-arrays are kept. Releases what it can even when the device switch
// fails (then -2, with the runtime error left pending). If the image record
// cannot be read, its two tables cannot be found and are not released (-2).
template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_device_delete(curarray<T>* q);

}  // namespace didevad
