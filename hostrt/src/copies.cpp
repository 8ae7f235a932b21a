// Memset, asynchronous and pitched copies, and the memory report. Stream
// variants check the stream and then do the work at once.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "host_views.hpp"
#include "state.hpp"

using namespace hostrt::internal;

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::memset, &injected)) return set_error(injected);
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

bool registry_memory(const void* p) { return hostrt::device_of(p) >= 0; }

// cudaMemcpyDefault resolved the way cudaMemcpy resolves it.
cudaMemcpyKind resolve(cudaMemcpyKind kind, const void* dst, const void* src) {
    if (kind != cudaMemcpyDefault) return kind;
    const bool d = registry_memory(dst), s = registry_memory(src);
    return d ? (s ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice)
             : (s ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost);
}

// One side of a pitched copy, checked as cudaMemcpy checks each row: a device
// side must lie wholly in device memory; a host side's rows must not start in
// device memory unless it is managed, and then lie wholly inside it.
bool pitched_side_ok(const void* p, std::size_t pitch, std::size_t width, std::size_t height, bool device) {
    if (p == nullptr) return false;
    if (device) return hostrt::is_device_range(p, span(pitch, width, height));
    const auto* row = static_cast<const unsigned char*>(p);
    for (std::size_t y = 0; y < height; ++y, row += pitch)
        if (registry_memory(row) && !(is_managed(row) && hostrt::is_device_range(row, width))) return false;
    return true;
}

}  // namespace

// Checked as a whole before any row moves, so a refused copy writes nothing;
// it counts as one copy for fault injection.
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::memcpy, &injected)) return set_error(injected);
    if (width == 0 || height == 0) return cudaSuccess;
    if (width > dpitch || width > spitch) return set_error(cudaErrorInvalidPitchValue);
    // Spans that would overflow cannot be any allocation.
    if (height - 1 > (SIZE_MAX - width) / (dpitch > spitch ? dpitch : spitch)) return set_error(cudaErrorInvalidValue);
    kind = resolve(kind, dst, src);
    if (unsigned(kind) > unsigned(cudaMemcpyDeviceToDevice)) return set_error(cudaErrorInvalidMemcpyDirection);
    const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (!pitched_side_ok(dst, dpitch, width, height, dst_device) ||
        !pitched_side_ok(src, spitch, width, height, src_device))
        return set_error(cudaErrorInvalidValue);
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (std::size_t row = 0; row < height; ++row) std::memmove(d + row * dpitch, s + row * spitch, width);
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

// Rows padded to CUDA's usual 512-byte pitch.
constexpr std::size_t pitch_alignment = 512;

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
    if (devPtr == nullptr || pitch == nullptr) return set_error(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (width > SIZE_MAX - pitch_alignment) return set_error(cudaErrorMemoryAllocation);
    const std::size_t p = (width + pitch_alignment - 1) / pitch_alignment * pitch_alignment;
    if (height != 0 && p > SIZE_MAX / height) return set_error(cudaErrorMemoryAllocation);
    if (cudaError_t e = cudaMalloc(devPtr, p * height); e != cudaSuccess) return e;
    *pitch = p;
    return cudaSuccess;
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height) {
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::memset, &injected)) return set_error(injected);
    if (width == 0 || height == 0) return cudaSuccess;
    if (width > pitch) return set_error(cudaErrorInvalidPitchValue);
    if (height - 1 > (SIZE_MAX - width) / pitch) return set_error(cudaErrorInvalidValue);
    if (!pitched_side_ok(devPtr, pitch, width, height, true)) return set_error(cudaErrorInvalidValue);
    auto* row = static_cast<unsigned char*>(devPtr);
    for (std::size_t y = 0; y < height; ++y, row += pitch) std::memset(row, value, width);
    return cudaSuccess;
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    return cudaMemset2D(devPtr, pitch, value, width, height);
}
