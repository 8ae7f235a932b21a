// Streams. Launches and copies are synchronous, so work on any stream runs in
// call order and has finished when its call returns; a stream only has to be
// a valid handle.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "host_views.hpp"
#include "state.hpp"

struct hostrt_stream {
    unsigned flags;
    int priority;
    int device;  // current when it was made: a reset of that device destroys it
};

using namespace hostrt::internal;

namespace {

struct stream_table {
    std::shared_mutex mutex;
    std::set<const hostrt_stream*> live;
    // Streams a program never destroyed go at exit, as CUDA releases them.
    ~stream_table() {
        for (const hostrt_stream* s : live) delete s;
    }
};

stream_table& streams() {
    static stream_table t;
    return t;
}

bool is_special(cudaStream_t s) { return s == nullptr || s == cudaStreamLegacy || s == cudaStreamPerThread; }

// Reads a live stream's fields under the lock; false for a dead or unknown handle.
bool read_stream(cudaStream_t s, hostrt_stream* out) {
    if (is_special(s)) {
        *out = hostrt_stream{cudaStreamDefault, 0, current_device};
        return true;
    }
    std::shared_lock lock(streams().mutex);
    if (streams().live.count(s) == 0) return false;
    *out = *s;
    return true;
}

// hostrt has one priority level: CUDA clamps requests into the device's range.
constexpr int least_priority = 0, greatest_priority = 0;

}  // namespace

void hostrt::internal::destroy_device_streams(int device) {
    std::unique_lock lock(streams().mutex);
    delete_of_device(streams().live, device);
}

std::size_t hostrt::live_streams() {
    std::shared_lock lock(streams().mutex);
    return streams().live.size();
}

namespace hostrt::detail {

cudaError_t check_stream(cudaStream_t stream) {
    hostrt_stream s;
    return read_stream(stream, &s) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

}  // namespace hostrt::detail

// On failure *pStream is the default stream's null handle, as an out-pointer
// of a failed allocation is null.
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority) {
    if (pStream == nullptr) return set_error(cudaErrorInvalidValue);
    *pStream = nullptr;
    if ((flags & ~unsigned(cudaStreamNonBlocking)) != 0) return set_error(cudaErrorInvalidValue);
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::stream, &injected)) return set_error(injected);
    const int p = priority > least_priority ? least_priority : priority < greatest_priority ? greatest_priority : priority;
    auto* s = new hostrt_stream{flags, p, current_device};
    std::unique_lock lock(streams().mutex);
    streams().live.insert(s);
    *pStream = s;
    return cudaSuccess;
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
    return cudaStreamCreateWithPriority(pStream, flags, 0);
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithPriority(pStream, cudaStreamDefault, 0); }

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    {
        std::unique_lock lock(streams().mutex);
        if (is_special(stream) || streams().live.erase(stream) == 0) return set_error(cudaErrorInvalidResourceHandle);
    }
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    // The stream's work is done; what is left to report is a kernel's fault.
    return cudaDeviceSynchronize();
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    return set_error(device_check());
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
    hostrt_stream s;
    if (flags == nullptr) return set_error(cudaErrorInvalidValue);
    if (!read_stream(stream, &s)) return set_error(cudaErrorInvalidResourceHandle);
    *flags = s.flags;
    return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
    hostrt_stream s;
    if (priority == nullptr) return set_error(cudaErrorInvalidValue);
    if (!read_stream(stream, &s)) return set_error(cudaErrorInvalidResourceHandle);
    *priority = s.priority;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
    if (leastPriority != nullptr) *leastPriority = least_priority;
    if (greatestPriority != nullptr) *greatestPriority = greatest_priority;
    return cudaSuccess;
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    if (fn == nullptr) return set_error(cudaErrorInvalidValue);
    fn(userData);
    return cudaSuccess;
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    if (callback == nullptr || flags != 0) return set_error(cudaErrorInvalidValue);  // CUDA: flags must be 0
    callback(stream, cudaSuccess, userData);
    return cudaSuccess;
}
