// Scratch host copies of device records.
#pragma once

#include "vudevide3/vudevide3.hpp"

namespace didevad::detail {

// A host copy of a record that lives in device memory. Its pointers point to
// device memory, so its fields are reset to the constructor's values before
// the host destructor runs; otherwise that destructor would release device
// memory as host memory. `reset_fields(Rec&)` is found by argument lookup.
template <typename Rec>
struct scratch_record {
    Rec rec;
    scratch_record() = default;
    scratch_record(const scratch_record&) = delete;
    scratch_record& operator=(const scratch_record&) = delete;
    ~scratch_record() { reset_fields(rec); }

    // Reads the record at device address `dev`; false (and rec left as
    // constructed) when the copy fails.
    bool read(const Rec* dev) {
        if (cudaMemcpy(&rec, dev, sizeof(Rec), cudaMemcpyDeviceToHost) == cudaSuccess) return true;
        reset_fields(rec);
        return false;
    }
    // Writes the record to device address `dev`.
    bool write(Rec* dev) const {
        return cudaMemcpy(dev, &rec, sizeof(Rec), cudaMemcpyHostToDevice) == cudaSuccess;
    }
};

}  // namespace didevad::detail
