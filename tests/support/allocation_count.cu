// The cuda build's count of live device allocations. The test program is
// linked with --wrap=cudaMalloc and --wrap=cudaFree (tests/CMakeLists.txt),
// so every call of those two made by the library's units and by the tests
// lands here first, then goes to the real runtime. That is what hostrt's own
// registry counts in the host build, so the same leak checks hold in both.
#include "support/test_support.hpp"

#include <mutex>
#include <unordered_map>

extern "C" cudaError_t __real_cudaMalloc(void** ptr, std::size_t size);
extern "C" cudaError_t __real_cudaFree(void* ptr);

namespace {

struct registry {
    std::mutex m;
    std::unordered_map<const void*, std::size_t> live;  // base -> size
    std::size_t bytes = 0;
    unsigned long long malloc_calls = 0, free_calls = 0;
};

// Never destroyed: frees made while static objects are torn down still find it.
registry& reg() {
    static registry* r = new registry;
    return *r;
}

}  // namespace

extern "C" cudaError_t __wrap_cudaMalloc(void** ptr, std::size_t size) {
    const cudaError_t err = __real_cudaMalloc(ptr, size);
    registry& r = reg();
    const std::lock_guard<std::mutex> lock(r.m);
    ++r.malloc_calls;
    // A size-0 allocation succeeds with null: nothing to count.
    if (err == cudaSuccess && ptr != nullptr && *ptr != nullptr && r.live.emplace(*ptr, size).second) r.bytes += size;
    return err;
}

extern "C" cudaError_t __wrap_cudaFree(void* ptr) {
    const cudaError_t err = __real_cudaFree(ptr);
    registry& r = reg();
    const std::lock_guard<std::mutex> lock(r.m);
    ++r.free_calls;
    if (err == cudaSuccess) {
        const auto it = r.live.find(ptr);
        if (it != r.live.end()) {
            r.bytes -= it->second;
            r.live.erase(it);
        }
    }
    return err;
}

namespace tsupport {

allocation_count device_allocations() {
    registry& r = reg();
    const std::lock_guard<std::mutex> lock(r.m);
    return {r.live.size(), r.bytes, r.malloc_calls, r.free_calls};
}

}  // namespace tsupport
