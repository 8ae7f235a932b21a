// Memset, asynchronous and pitched copies, and the memory report. Stream
// variants check the stream and then do the work at once.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "state.hpp"

using namespace hostrt::internal;

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    if (count == 0) return cudaSuccess;
    if (devPtr == nullptr || !hostrt::is_device_range(devPtr, count)) return set_error(cudaErrorInvalidValue);
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    return cudaMemset(devPtr, value, count);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    return cudaMemcpy(dst, src, count, kind);
}

namespace {

// Bytes a pitched region spans: every row but the last is a full pitch.
std::size_t span(std::size_t pitch, std::size_t width, std::size_t height) { return pitch * (height - 1) + width; }

bool device_side(cudaMemcpyKind kind, bool dst) {
    switch (kind) {
        case cudaMemcpyHostToDevice: return dst;
        case cudaMemcpyDeviceToHost: return !dst;
        case cudaMemcpyDeviceToDevice: return true;
        default: return false;
    }
}

// A device side of a pitched copy must lie wholly in device memory, so that
// no row is copied when a later one would fail.
bool pitched_side_ok(const void* p, std::size_t pitch, std::size_t width, std::size_t height, bool device) {
    return !device || hostrt::is_device_range(p, span(pitch, width, height));
}

}  // namespace

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    if (width == 0 || height == 0) return cudaSuccess;
    if (width > dpitch || width > spitch) return set_error(cudaErrorInvalidPitchValue);
    // Spans that would overflow cannot be any allocation.
    if (height - 1 > (SIZE_MAX - width) / (dpitch > spitch ? dpitch : spitch)) return set_error(cudaErrorInvalidValue);
    if (!pitched_side_ok(dst, dpitch, width, height, device_side(kind, true)) ||
        !pitched_side_ok(src, spitch, width, height, device_side(kind, false)))
        return set_error(cudaErrorInvalidValue);
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (std::size_t row = 0; row < height; ++row)
        if (cudaError_t e = cudaMemcpy(d + row * dpitch, s + row * spitch, width, kind); e != cudaSuccess) return e;
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    return cudaMemcpy2D(dst, dpitch, src, spitch, width, height, kind);
}

// Device memory is host memory: the report is the machine's.
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
    if (free == nullptr || total == nullptr) return set_error(cudaErrorInvalidValue);
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    *total = std::size_t(sysconf(_SC_PHYS_PAGES)) * page;
    *free = std::size_t(sysconf(_SC_AVPHYS_PAGES)) * page;
    return cudaSuccess;
}
