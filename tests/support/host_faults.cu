#include "support/host_faults.hpp"

#include <cstddef>
#include <new>

namespace {
thread_local int host_fault_countdown = 0;
bool take_host_fault() { return host_fault_countdown > 0 && --host_fault_countdown == 0; }
}  // namespace

void tsupport::inject_host_fault(int nth) { host_fault_countdown = nth; }

// Otherwise they do what the standard ones do (forwarding to the throwing
// forms keeps sanitizers' pairing intact).
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (take_host_fault()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (take_host_fault()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
