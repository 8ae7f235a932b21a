// Device memory: the registry of live allocations, their guarded layout,
// cudaMalloc, cudaFree and checked copies.
#include "state.hpp"
#include "host_views.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace hostrt::internal;

namespace {

// ---- device-memory registry ----

// Where an allocation lives. A guarded one has its own mapping: inaccessible
// guard zones around the block, the block's rounded end against the trailing
// zone. An unguarded one (no mappings to spare, or under AddressSanitizer,
// whose redzones check exact bytes) comes from the host allocator.
struct allocation {
    std::size_t size;
    int device;
    std::uintptr_t map_base;  // 0: unguarded
    std::size_t map_len;
};

// A freed guarded allocation whose mapping is kept inaccessible for a while,
// so that a kernel using a stale pointer faults. A small one may keep its
// pages (`resident` bytes of them) for the allocation that reuses it.
struct freed_region {
    std::uintptr_t map_base;
    std::size_t map_len;
    std::uintptr_t base;
    std::size_t size;
    std::size_t resident = 0;
};

// CUDA hands out memory aligned to at least 256 bytes.
constexpr std::size_t alloc_alignment = 256;
// Large buffers get transparent huge pages: grid-stride kernels emulated one
// thread after another walk a buffer with a large stride, touching a new 4 KiB
// page on almost every access.
constexpr std::size_t huge_page = std::size_t(1) << 21;
// Guard zone on each side of a guarded block: address space only (no memory,
// one mapping whatever its length), so accesses far past a block are caught
// as well as the next byte.
constexpr std::size_t guard_bytes = std::size_t(1) << 20;
// Freed mappings kept inaccessible before they are returned to the system.
constexpr std::size_t quarantine_capacity = 256;
// A freed block of at most this many bytes keeps its pages while it is
// quarantined (256 MiB at most in all): reused with them, it costs a clear
// instead of a page fault per page (the scratch tables that operations
// allocate and free on every call).
constexpr std::size_t quarantine_kept_bytes = std::size_t(1) << 20;

// Requests beyond this are refused as out of memory without asking the host
// allocator (which may abort under sanitizers instead of returning null).
constexpr std::size_t max_alloc_bytes = std::size_t(1) << 46;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool guard_layout = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool guard_layout = false;
#else
constexpr bool guard_layout = true;
#endif
#else
constexpr bool guard_layout = true;
#endif

struct registry {
    std::shared_mutex mutex;
    std::map<std::uintptr_t, allocation> live;  // by base address
    std::size_t bytes = 0;
    std::size_t guarded = 0;
    std::deque<freed_region> quarantine;  // oldest first
};

registry& reg() {
    static registry r;
    return r;
}

// ---- the guarded layout ----

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::size_t page_size() {
    static const std::size_t p = [] {
        const long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? std::size_t(v) : std::size_t(4096);
    }();
    return p;
}

// The kernel's mapping count limit (vm.max_map_count) is shared with the
// host allocator, thread stacks and libraries: guarded allocations use at
// most half of it. A live one is counted as three mappings (guard, block,
// guard; neighbouring guards often merge), a quarantined one as one.
std::size_t mapping_budget() {
    static const std::size_t budget = [] {
        std::size_t limit = 65530;  // the kernel's default
        if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
            unsigned long long v = 0;
            if (std::fscanf(f, "%llu", &v) == 1 && v > 0) limit = std::size_t(v);
            std::fclose(f);
        }
        return limit / 2;
    }();
    return budget;
}
constexpr std::size_t live_mappings = 3;
std::atomic<std::size_t> mappings_used{0};

bool take_mappings(std::size_t n) {
    if (mappings_used.fetch_add(n, std::memory_order_relaxed) + n <= mapping_budget()) return true;
    mappings_used.fetch_sub(n, std::memory_order_relaxed);
    return false;
}
void give_mappings(std::size_t n) { mappings_used.fetch_sub(n, std::memory_order_relaxed); }

// A quarantined mapping taken for reuse: its base (0 for none) and the bytes
// of data pages it kept.
struct reused_mapping {
    std::uintptr_t base = 0;
    std::size_t resident = 0;
};

// Takes one of the oldest quarantined mappings of length `len` once the
// quarantine is full (it would be unmapped soon): reusing it saves a map and
// an unmap, and the faults of fresh pages when it kept its own.
reused_mapping reuse_quarantined(std::size_t len) {
    constexpr std::size_t looked_at = 16;
    std::unique_lock lock(reg().mutex);
    auto& q = reg().quarantine;
    if (q.size() < quarantine_capacity) return {};
    for (std::size_t i = 0; i < looked_at && i < q.size(); ++i) {
        if (q[i].map_len != len) continue;
        const reused_mapping r{q[i].map_base, q[i].resident};
        q.erase(q.begin() + std::ptrdiff_t(i));
        return r;
    }
    return {};
}

// Maps a guarded block of `size` bytes; nullptr when the system refuses.
void* map_guarded(std::size_t size, allocation* a) {
    const std::size_t rounded = round_up(size, alloc_alignment);
    const std::size_t data = round_up(rounded, page_size());
    const bool huge = size >= huge_page;
    // Room to end the block on a huge-page boundary.
    const std::size_t len = guard_bytes + data + (huge ? huge_page : 0) + guard_bytes;
    const reused_mapping reused = reuse_quarantined(len);
    std::uintptr_t map_base = reused.base;
    if (map_base != 0) {
        give_mappings(1);  // counted as live by the caller
    } else {
        void* m = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        map_base = reinterpret_cast<std::uintptr_t>(m);
    }
    void* const m = reinterpret_cast<void*>(map_base);
    std::uintptr_t data_end = map_base + guard_bytes + data;
    if (huge) data_end = round_up(data_end, huge_page);
    void* data_start = reinterpret_cast<void*>(data_end - data);
    if (mprotect(data_start, data, PROT_READ | PROT_WRITE) != 0) {
        munmap(m, len);
        return nullptr;
    }
    // Kept pages hold the last block's bytes; a fresh mapping reads as zeros.
    if (reused.resident != 0) std::memset(data_start, 0, reused.resident);
#ifdef MADV_HUGEPAGE
    if (huge) madvise(data_start, data, MADV_HUGEPAGE);  // a hint: failure only costs speed
#endif
    a->map_base = map_base;
    a->map_len = len;
    return reinterpret_cast<void*>(data_end - rounded);
}

// Exactly `size` bytes, so that AddressSanitizer's redzone starts at the
// block's end.
void* host_aligned(std::size_t size) {
    const std::size_t align = size >= huge_page ? huge_page : alloc_alignment;
    void* p = nullptr;
    if (posix_memalign(&p, align, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    if (align == huge_page) madvise(p, size, MADV_HUGEPAGE);  // a hint: failure only costs speed
#endif
    return p;
}

void* allocate(std::size_t size, allocation* a) {
    if (guard_layout && take_mappings(live_mappings)) {
        install_fault_handler();
        if (void* p = map_guarded(size, a)) return p;
        give_mappings(live_mappings);  // out of mappings or memory: try the host allocator
    }
    a->map_base = 0;
    a->map_len = 0;
    return host_aligned(size);
}

// Makes a freed block's mapping inaccessible: a small block's data pages
// kept (the guard zones are inaccessible already), or a fresh inaccessible
// mapping in its place, which returns the memory and keeps the address range
// hostrt's. Sets the bytes kept; false when neither worked.
bool close_mapping(void* p, const allocation& a, std::size_t* kept) {
    const std::size_t data = round_up(round_up(a.size, alloc_alignment), page_size());
    *kept = 0;
    if (data <= quarantine_kept_bytes) {
        // The block's rounded end is page-aligned, against the trailing zone.
        void* const data_start =
            reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) + round_up(a.size, alloc_alignment) - data);
        if (mprotect(data_start, data, PROT_NONE) == 0) {
            *kept = data;
            return true;
        }
    }
    void* m = reinterpret_cast<void*>(a.map_base);
    return mmap(m, a.map_len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED;
}

// Releases a block taken out of the registry.
void release(void* p, const allocation& a) {
    if (a.map_base == 0) {
        std::free(p);
        return;
    }
    std::size_t kept = 0;
    if (!close_mapping(p, a, &kept)) {
        munmap(reinterpret_cast<void*>(a.map_base), a.map_len);
        give_mappings(live_mappings);
        return;
    }
    freed_region evicted{};
    {
        std::unique_lock lock(reg().mutex);
        auto& q = reg().quarantine;
        q.push_back(freed_region{a.map_base, a.map_len, reinterpret_cast<std::uintptr_t>(p), a.size, kept});
        give_mappings(live_mappings - 1);
        if (q.size() > quarantine_capacity) {
            evicted = q.front();
            q.pop_front();
        }
    }
    if (evicted.map_base != 0) {
        munmap(reinterpret_cast<void*>(evicted.map_base), evicted.map_len);
        give_mappings(1);
    }
}

// Takes the allocation at `base` out of the registry. Caller holds the lock.
allocation unregister_locked(std::map<std::uintptr_t, allocation>::iterator it) {
    const allocation a = it->second;
    reg().bytes -= a.size;
    if (a.map_base != 0) --reg().guarded;
    reg().live.erase(it);
    return a;
}

bool in_mapping(std::uintptr_t map_base, std::size_t map_len, std::uintptr_t addr) {
    return map_base != 0 && addr >= map_base && addr - map_base < map_len;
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

bool in_device_memory(const void* p) {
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
    allocation a{size, current_device, 0, 0};
    void* p = allocate(size, &a);
    if (p == nullptr) return set_error(cudaErrorMemoryAllocation);
    {
        std::unique_lock lock(reg().mutex);
        reg().live.emplace(reinterpret_cast<std::uintptr_t>(p), a);
        reg().bytes += size;
        if (a.map_base != 0) ++reg().guarded;
    }
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    if (devPtr == nullptr) return cudaSuccess;
    allocation a;
    {
        std::unique_lock lock(reg().mutex);
        auto it = reg().live.find(reinterpret_cast<std::uintptr_t>(devPtr));
        if (it == reg().live.end()) return set_error(cudaErrorInvalidValue);
        a = unregister_locked(it);
    }
    forget_managed(devPtr);
    release(devPtr, a);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::memcpy, &injected)) return set_error(injected);
    if (count == 0) return cudaSuccess;
    if (kind == cudaMemcpyDefault) {
        // Unified addressing: the registry tells which side is which.
        const bool d = dst != nullptr && in_device_memory(dst);
        const bool s = src != nullptr && in_device_memory(src);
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

bool is_device_pointer(const void* p, int device) {
    // Pinned and registered host memory and symbols stand for device memory too.
    if (extra_device_range(p, 0)) return true;
    std::shared_lock lock(reg().mutex);
    const auto& live = reg().live;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = live.upper_bound(a);
    if (it == live.begin()) return false;
    --it;
    return a - it->first <= it->second.size && (device < 0 || it->second.device == device);
}

bool guards_enabled() { return guard_layout; }

std::size_t guarded_allocations() {
    std::shared_lock lock(reg().mutex);
    return reg().guarded;
}

bool internal::find_guard_hit(std::uintptr_t addr, fault_site* site) {
    std::shared_lock lock(reg().mutex);
    const auto& live = reg().live;
    auto it = live.upper_bound(addr);
    // The block after addr (addr in its leading zone) or the one before it.
    for (int i = 0; i < 2; ++i) {
        if (it != live.end() && in_mapping(it->second.map_base, it->second.map_len, addr)) {
            *site = fault_site{it->first, it->second.size, false};
            return true;
        }
        if (it == live.begin()) break;
        --it;
    }
    for (const freed_region& f : reg().quarantine) {
        if (in_mapping(f.map_base, f.map_len, addr)) {
            *site = fault_site{f.base, f.size, true};
            return true;
        }
    }
    return false;
}

void internal::release_device_memory(int device) {
    std::vector<std::pair<void*, allocation>> mine;
    {
        std::unique_lock lock(reg().mutex);
        auto& live = reg().live;
        for (auto it = live.begin(); it != live.end();) {
            auto next = std::next(it);
            if (it->second.device == device) {
                void* p = reinterpret_cast<void*>(it->first);
                mine.emplace_back(p, unregister_locked(it));
            }
            it = next;
        }
    }
    for (const auto& [p, a] : mine) release(p, a);
}

}  // namespace hostrt
