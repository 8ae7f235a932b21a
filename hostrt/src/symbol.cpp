// __device__ and __constant__ variables. On hostrt they are ordinary globals,
// so a symbol is any object in the program's static storage (a loaded
// segment of the executable or a shared library); its range, once a symbol
// call has seen it, counts as device memory for launches and copies.
#include <link.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "host_views.hpp"
#include "state.hpp"

using namespace hostrt::internal;

namespace {

struct symbol_range {
    std::uintptr_t base;
    std::size_t size;
};

struct symbol_table {
    std::shared_mutex mutex;
    std::vector<symbol_range> seen;  // few: one per variable a program names
};

symbol_table& symbols() {
    static symbol_table t;
    return t;
}

struct segment_query {
    std::uintptr_t first, last;  // [first, last)
    bool found;
};

int find_segment(dl_phdr_info* info, std::size_t, void* data) {
    auto* q = static_cast<segment_query*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (q->first >= start && q->last <= start + ph.p_memsz) {
            q->found = true;
            return 1;
        }
    }
    return 0;
}

bool in_static_storage(const void* p, std::size_t size) {
    segment_query q{reinterpret_cast<std::uintptr_t>(p), reinterpret_cast<std::uintptr_t>(p) + size, false};
    dl_iterate_phdr(find_segment, &q);
    return q.found;
}

bool seen_locked(std::uintptr_t a, std::size_t bytes) {
    for (const symbol_range& s : symbols().seen)
        if (a >= s.base && a - s.base < s.size && bytes <= s.size - (a - s.base)) return true;
    return false;
}

// cudaErrorInvalidSymbol unless p is a symbol; remembers it for later checks.
cudaError_t check_symbol(const void* p, std::size_t size) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    {
        std::shared_lock lock(symbols().mutex);
        if (seen_locked(a, size)) return cudaSuccess;
    }
    if (!in_static_storage(p, size)) return cudaErrorInvalidSymbol;
    std::unique_lock lock(symbols().mutex);
    if (!seen_locked(a, size)) symbols().seen.push_back(symbol_range{a, size});
    return cudaSuccess;
}

// The part [offset, offset + count) of a symbol of `size` bytes exists.
bool window_ok(std::size_t size, std::size_t count, std::size_t offset) {
    return offset <= size && count <= size - offset;
}

// The non-symbol side of a symbol copy: host memory for a host kind, device
// memory (any kind of it) for a device kind; cudaMemcpyDefault takes either.
bool other_side_ok(const void* p, std::size_t count, cudaMemcpyKind kind, bool host_kind) {
    if (p == nullptr) return false;
    if (kind == cudaMemcpyDefault) return true;
    return host_kind || hostrt::is_device_range(p, count);
}

cudaError_t symbol_copy_check(const void* symbol, std::size_t size, const void* other, std::size_t count,
                              std::size_t offset, cudaMemcpyKind kind, cudaMemcpyKind host_kind) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return e;
    if (kind != host_kind && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return cudaErrorInvalidMemcpyDirection;
    if (cudaError_t e = check_symbol(symbol, size); e != cudaSuccess) return e;
    if (!window_ok(size, count, offset)) return cudaErrorInvalidValue;
    if (count > 0 && !other_side_ok(other, count, kind, kind == host_kind)) return cudaErrorInvalidValue;
    return cudaSuccess;
}

}  // namespace

namespace hostrt::internal {

bool is_symbol_range(const void* p, std::size_t bytes) {
    std::shared_lock lock(symbols().mutex);
    return seen_locked(reinterpret_cast<std::uintptr_t>(p), bytes);
}

}  // namespace hostrt::internal

namespace hostrt::detail {

cudaError_t copy_to_symbol(void* symbol, std::size_t symbol_size, const void* src, std::size_t count,
                           std::size_t offset, cudaMemcpyKind kind) {
    const cudaError_t e = symbol_copy_check(symbol, symbol_size, src, count, offset, kind, cudaMemcpyHostToDevice);
    if (e != cudaSuccess) return set_error(e);
    if (count > 0) std::memmove(static_cast<unsigned char*>(symbol) + offset, src, count);
    return cudaSuccess;
}

cudaError_t copy_from_symbol(void* dst, const void* symbol, std::size_t symbol_size, std::size_t count,
                             std::size_t offset, cudaMemcpyKind kind) {
    const cudaError_t e = symbol_copy_check(symbol, symbol_size, dst, count, offset, kind, cudaMemcpyDeviceToHost);
    if (e != cudaSuccess) return set_error(e);
    if (count > 0) std::memmove(dst, static_cast<const unsigned char*>(symbol) + offset, count);
    return cudaSuccess;
}

cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t size) {
    if (devPtr == nullptr) return set_error(cudaErrorInvalidValue);
    if (cudaError_t e = check_symbol(symbol, size); e != cudaSuccess) return set_error(e);
    *devPtr = const_cast<void*>(symbol);
    return cudaSuccess;
}

cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_size) {
    if (size == nullptr) return set_error(cudaErrorInvalidValue);
    if (cudaError_t e = check_symbol(symbol, symbol_size); e != cudaSuccess) return set_error(e);
    *size = symbol_size;
    return cudaSuccess;
}

}  // namespace hostrt::detail
