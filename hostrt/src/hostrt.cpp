// The CPU runtime behind the host build: errors, devices, the device-memory
// registry, copies and the parallel launch loop.
#include "hostrt/hostrt.hpp"

#include <omp.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

// ---- per-thread state ----

struct fault {
    int countdown = 0;  // 0: none pending
    cudaError_t code = cudaSuccess;
};

thread_local cudaError_t last_error = cudaSuccess;
thread_local cudaError_t pending_sync_error = cudaSuccess;
thread_local int current_device = 0;
thread_local fault faults[2];

std::atomic<int> n_devices{1};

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

cudaError_t set_error(cudaError_t e) {
    if (e != cudaSuccess) last_error = e;
    return e;
}

// Consumes an injected fault of `which` if this call is the one chosen.
bool take_fault(hostrt::api which, cudaError_t* code) {
    fault& f = faults[static_cast<int>(which)];
    if (f.countdown <= 0) return false;
    if (--f.countdown > 0) return false;
    *code = f.code;
    f.code = cudaSuccess;
    return true;
}

cudaError_t device_check() {
    const int n = n_devices.load(std::memory_order_relaxed);
    if (n <= 0) return cudaErrorNoDevice;
    if (current_device >= n) return cudaErrorInvalidDevice;
    return cudaSuccess;
}

// Checks one side of a copy: device sides must lie wholly in one live
// allocation, host sides must not touch device memory.
bool side_ok(const void* p, std::size_t count, bool device_side) {
    if (p == nullptr) return false;
    std::shared_lock lock(reg().mutex);
    const bool in_device = find_locked(p, device_side ? count : 1) != nullptr;
    return device_side ? in_device : !in_device;
}

bool is_device_pointer(const void* p) {
    std::shared_lock lock(reg().mutex);
    return find_locked(p, 1) != nullptr;
}

}  // namespace

// ---- CUDA runtime calls ----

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

cudaError_t cudaDeviceSynchronize() {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    const cudaError_t e = pending_sync_error;
    pending_sync_error = cudaSuccess;
    return set_error(e);
}

cudaError_t cudaGetLastError() {
    const cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() { return last_error; }

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess: return "no error";
        case cudaErrorInvalidValue: return "invalid argument";
        case cudaErrorMemoryAllocation: return "out of memory";
        case cudaErrorInvalidConfiguration: return "invalid configuration argument";
        case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
        case cudaErrorNoDevice: return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice: return "invalid device ordinal";
        case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    }
    return "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
    switch (error) {
        case cudaSuccess: return "cudaSuccess";
        case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
        case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
        case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
        case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
        case cudaErrorNoDevice: return "cudaErrorNoDevice";
        case cudaErrorInvalidDevice: return "cudaErrorInvalidDevice";
        case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress";
    }
    return "cudaErrorUnknown";
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return set_error(cudaErrorInvalidValue);
    if (n_devices.load(std::memory_order_relaxed) <= 0) return set_error(cudaErrorNoDevice);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    const int n = n_devices.load(std::memory_order_relaxed);
    if (n <= 0) return set_error(cudaErrorNoDevice);
    if (device < 0 || device >= n) return set_error(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return set_error(cudaErrorInvalidValue);
    const int n = n_devices.load(std::memory_order_relaxed);
    *count = n > 0 ? n : 0;
    return n > 0 ? cudaSuccess : set_error(cudaErrorNoDevice);
}

// ---- controls ----

namespace hostrt {

void set_device_count(int n) { n_devices.store(n > 0 ? n : 0, std::memory_order_relaxed); }
int device_count() { return n_devices.load(std::memory_order_relaxed); }

void inject_fault(api which, int nth, cudaError_t code) {
    fault& f = faults[static_cast<int>(which)];
    const bool cancel = nth <= 0 || code == cudaSuccess;
    f.countdown = cancel ? 0 : nth;
    f.code = cancel ? cudaSuccess : code;
}

void clear_faults() {
    for (fault& f : faults) f = fault{};
}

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
    return a != nullptr && (device < 0 || a->second.device == device);
}

namespace detail {

cudaError_t fail(cudaError_t e) { return set_error(e); }

void raise_kernel_error(cudaError_t e) {
    set_error(e);
    pending_sync_error = e;
}

cudaError_t check_launch_config(dim3 grid, dim3 block) {
    const std::uint64_t threads = std::uint64_t(block.x) * block.y * block.z;
    const bool bad_block = block.x == 0 || block.y == 0 || block.z == 0 || block.x > 1024 || block.y > 1024 ||
                           block.z > 64 || threads > 1024;
    const bool bad_grid = grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > 0x7fffffffu || grid.y > 65535 ||
                          grid.z > 65535;
    return bad_block || bad_grid ? cudaErrorInvalidConfiguration : cudaSuccess;
}

int current_device_checked(cudaError_t* err) {
    *err = device_check();
    return current_device;
}

// Launches smaller than this run on the calling thread: waking a team costs
// more than the work.
constexpr std::uint64_t serial_threshold = 2048;

void parallel_chunks(std::uint64_t total, void (*body)(void*, std::uint64_t, std::uint64_t), void* ctx) {
    if (total <= serial_threshold || omp_get_max_threads() <= 1) {
        body(ctx, 0, total);
        return;
    }
    // Let the runtime size the team from the machine's load: on a shared
    // machine a full team has workers waiting for a core, and every launch
    // then waits a scheduler slice for them at its closing barrier.
    const int caller_dynamic = omp_get_dynamic();
    omp_set_dynamic(1);
#pragma omp parallel
    {
        const std::uint64_t workers = std::uint64_t(omp_get_num_threads());
        const std::uint64_t w = std::uint64_t(omp_get_thread_num());
        const std::uint64_t first = total / workers * w + (w < total % workers ? w : total % workers);
        const std::uint64_t len = total / workers + (w < total % workers ? 1 : 0);
        if (len > 0) body(ctx, first, first + len);
    }
    omp_set_dynamic(caller_dynamic);
}

}  // namespace detail
}  // namespace hostrt
