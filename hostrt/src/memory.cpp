// Device memory: the registry of live allocations, cudaMalloc, cudaFree and
// checked copies.
#include "state.hpp"
#include "host_views.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

using namespace hostrt::internal;

namespace {

// ---- device-memory registry ----

struct allocation {
    std::size_t size;
    int device;
};

// CUDA hands out memory aligned to at least 256 bytes.
constexpr std::size_t alloc_alignment = 256;
// Large buffers get transparent huge pages: grid-stride kernels emulated one
// thread after another walk a buffer with a large stride, touching a new 4 KiB
// page on almost every access.
constexpr std::size_t huge_page = std::size_t(1) << 21;

// Requests beyond this are refused as out of memory without asking the host
// allocator (which may abort under sanitizers instead of returning null).
constexpr std::size_t max_alloc_bytes = std::size_t(1) << 46;

struct registry {
    std::shared_mutex mutex;
    std::map<std::uintptr_t, allocation> live;  // by base address
    std::size_t bytes = 0;
};

registry& reg() {
    static registry r;
    return r;
}

// The allocation holding [p, p + bytes), or nullptr. Caller holds the lock.
const std::pair<const std::uintptr_t, allocation>* find_locked(const void* p, std::size_t bytes) {
    const auto& live = reg().live;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = live.upper_bound(a);
    if (it == live.begin()) return nullptr;
    --it;
    const std::uintptr_t off = a - it->first;
    const std::size_t size = it->second.size;
    if (off >= size || bytes > size - off) return nullptr;
    return &*it;
}

// Checks one side of a copy: device sides must lie wholly in one live
// allocation, host sides must not touch device memory.
bool side_ok(const void* p, std::size_t count, bool device_side) {
    if (p == nullptr) return false;
    std::shared_lock lock(reg().mutex);
    const bool in_device = find_locked(p, device_side ? count : 1) != nullptr;
    if (device_side) return in_device || extra_device_range(p, count);
    // Managed memory may be a host side too, then wholly inside its allocation.
    return !in_device || (is_managed(p) && find_locked(p, count) != nullptr);
}

bool is_device_pointer(const void* p) {
    std::shared_lock lock(reg().mutex);
    return find_locked(p, 1) != nullptr;
}

}  // namespace

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
    if (devPtr == nullptr) return set_error(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::malloc, &injected)) return set_error(injected);
    if (size == 0) return cudaSuccess;
    if (size > max_alloc_bytes) return set_error(cudaErrorMemoryAllocation);
    const std::size_t align = size >= huge_page ? huge_page : alloc_alignment;
    const std::size_t rounded = (size + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (p == nullptr) return set_error(cudaErrorMemoryAllocation);
#ifdef MADV_HUGEPAGE
    if (align == huge_page) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: failure only costs speed
#endif
    {
        std::unique_lock lock(reg().mutex);
        reg().live.emplace(reinterpret_cast<std::uintptr_t>(p), allocation{size, current_device});
        reg().bytes += size;
    }
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    if (devPtr == nullptr) return cudaSuccess;
    {
        std::unique_lock lock(reg().mutex);
        auto it = reg().live.find(reinterpret_cast<std::uintptr_t>(devPtr));
        if (it == reg().live.end()) return set_error(cudaErrorInvalidValue);
        reg().bytes -= it->second.size;
        reg().live.erase(it);
    }
    forget_managed(devPtr);
    std::free(devPtr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::memcpy, &injected)) return set_error(injected);
    if (count == 0) return cudaSuccess;
    if (kind == cudaMemcpyDefault) {
        // Unified addressing: the registry tells which side is which.
        const bool d = dst != nullptr && is_device_pointer(dst);
        const bool s = src != nullptr && is_device_pointer(src);
        kind = d ? (s ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice)
                 : (s ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost);
    }
    bool ok;
    switch (kind) {
        case cudaMemcpyHostToHost: ok = side_ok(dst, count, false) && side_ok(src, count, false); break;
        case cudaMemcpyHostToDevice: ok = side_ok(dst, count, true) && side_ok(src, count, false); break;
        case cudaMemcpyDeviceToHost: ok = side_ok(dst, count, false) && side_ok(src, count, true); break;
        case cudaMemcpyDeviceToDevice: ok = side_ok(dst, count, true) && side_ok(src, count, true); break;
        default: return set_error(cudaErrorInvalidMemcpyDirection);
    }
    if (!ok) return set_error(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

namespace hostrt {

std::size_t live_allocations() {
    std::shared_lock lock(reg().mutex);
    return reg().live.size();
}

std::size_t live_bytes() {
    std::shared_lock lock(reg().mutex);
    return reg().bytes;
}

int device_of(const void* p) {
    std::shared_lock lock(reg().mutex);
    const auto* a = find_locked(p, 1);
    return a ? a->second.device : -1;
}

bool is_device_range(const void* p, std::size_t bytes, int device) {
    std::shared_lock lock(reg().mutex);
    const auto* a = find_locked(p, bytes > 0 ? bytes : 1);
    return (a != nullptr && (device < 0 || a->second.device == device)) || extra_device_range(p, bytes);
}

}  // namespace hostrt
