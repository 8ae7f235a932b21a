// The CUDA runtime calls whole programs make beyond the core set: streams,
// events, memset and asynchronous copies, pinned and managed memory, device
// properties and flags, versions, symbols and the profiler switches.
// Launches and copies are synchronous, so work "queued" on any stream has
// finished when the call returns and streams only have to be valid handles.
#pragma once

#include <cstddef>

#include "hostrt/types.hpp"

// The runtime API version hostrt follows (CUDA's encoding: 1000 * major + 10 * minor).
#define CUDART_VERSION 12000

// ---- flags, with CUDA's values ----
#define cudaStreamDefault 0x00
// In CUDA this drops the implicit ordering against the default stream. Here work has finished when
// the call returns, so the flag changes no order of execution.
#define cudaStreamNonBlocking 0x01

#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
// Flags combine by OR. In CUDA an event made with this one holds no timestamp, so it cannot serve
// as start or end in cudaEventElapsedTime, and cudaEventInterprocess has to be paired with it:
// 0x04 | 0x02 = 0x06.
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04

#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04

// Keep these apart from the cudaHostAlloc flags. Bits 0x01 and 0x02 mean the same in both sets,
// but 0x04 is write-combined memory there and I/O memory here.
#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08

#define cudaDeviceScheduleAuto 0x00
#define cudaDeviceScheduleSpin 0x01
#define cudaDeviceScheduleYield 0x02
#define cudaDeviceScheduleBlockingSync 0x04
// The same bit as cudaDeviceScheduleBlockingSync under CUDA's older name, so code that reads flags
// back cannot tell which name was used.
#define cudaDeviceBlockingSync 0x04
// Covers the scheduling bits alone. Flags of 0x0c (blocking sync plus map host) give 0x0c & 0x07 =
// 0x04, the scheduling choice.
#define cudaDeviceScheduleMask 0x07
#define cudaDeviceMapHost 0x08
#define cudaDeviceLmemResizeToMax 0x10
#define cudaDeviceSyncMemops 0x80
// Wider than the flags named above, which OR together to 0x9f: bits 0x20 and 0x40 pass this mask
// without having a name here.
#define cudaDeviceMask 0xff

#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02
#define cudaMemAttachSingle 0x04

// ---- device properties ----

// The fields hostrt can fill, under CUDA's names; a few that CUDA 13 dropped
// (clockRate, memoryClockRate, ...) are kept because older programs print them.
struct cudaDeviceProp {
    // A C string in a fixed buffer, so the text has at most 255 characters before its terminator.
    char name[256];
    std::size_t totalGlobalMem;
    std::size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    std::size_t memPitch;
    // Limits the product of a block's three dimensions, while maxThreadsDim limits each one
    // separately. A block has to satisfy both: with limits of 1024 in total and 1024 for x and y,
    // 1024 x 2 x 1 fits each dimension but has 2048 threads.
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    std::size_t totalConstMem;
    // The compute capability split in two: 8.6 is major 8, minor 6. It is unrelated to
    // CUDART_VERSION.
    int major;
    int minor;
    std::size_t textureAlignment;
    std::size_t texturePitchAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int kernelExecTimeoutEnabled;
    int integrated;
    int canMapHostMemory;
    int computeMode;
    int concurrentKernels;
    int ECCEnabled;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int tccDriver;
    int asyncEngineCount;
    int unifiedAddressing;
    int memoryClockRate;  // kHz
    int memoryBusWidth;   // bits
    int l2CacheSize;
    int persistingL2CacheMaxSize;
    int maxThreadsPerMultiProcessor;
    int streamPrioritiesSupported;
    int globalL1CacheSupported;
    int localL1CacheSupported;
    std::size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    int isMultiGpuBoard;
    int multiGpuBoardGroupID;
    int hostNativeAtomicSupported;
    int pageableMemoryAccess;
    int concurrentManagedAccess;
    int computePreemptionSupported;
    int canUseHostPointerForRegisteredMem;
    int cooperativeLaunch;
    std::size_t sharedMemPerBlockOptin;
    int pageableMemoryAccessUsesHostPageTables;
    int directManagedMemAccessFromHost;
    int maxBlocksPerMultiProcessor;
    int accessPolicyMaxWindowSize;
    std::size_t reservedSharedMemPerBlock;
    int hostRegisterSupported;
    int memoryPoolsSupported;
};

// CUDA's attribute numbers.
enum cudaDeviceAttr {
    // The numbers are spelled out because callers may pass or store them as plain integers, so a
    // value must not move when an entry is added.
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxPitch = 11,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrClockRate = 13,
    cudaDevAttrTextureAlignment = 14,
    cudaDevAttrGpuOverlap = 15,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrKernelExecTimeout = 17,
    cudaDevAttrIntegrated = 18,
    cudaDevAttrCanMapHostMemory = 19,
    cudaDevAttrComputeMode = 20,
    // The numbering has gaps, here from 20 to 31, so an entry without an explicit value would get
    // a wrong number.
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrEccEnabled = 32,
    cudaDevAttrPciBusId = 33,
    cudaDevAttrPciDeviceId = 34,
    cudaDevAttrTccDriver = 35,
    cudaDevAttrMemoryClockRate = 36,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrAsyncEngineCount = 40,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrPciDomainId = 50,
    cudaDevAttrTexturePitchAlignment = 51,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrStreamPrioritiesSupported = 78,
    cudaDevAttrGlobalL1CacheSupported = 79,
    cudaDevAttrLocalL1CacheSupported = 80,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrMaxRegistersPerMultiprocessor = 82,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrIsMultiGpuBoard = 84,
    cudaDevAttrMultiGpuBoardGroupID = 85,
    cudaDevAttrHostNativeAtomicSupported = 86,
    cudaDevAttrPageableMemoryAccess = 88,
    cudaDevAttrConcurrentManagedAccess = 89,
    cudaDevAttrComputePreemptionSupported = 90,
    cudaDevAttrCanUseHostPointerForRegisteredMem = 91,
    cudaDevAttrCooperativeLaunch = 95,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
    cudaDevAttrHostRegisterSupported = 99,
    cudaDevAttrPageableMemoryAccessUsesHostPageTables = 100,
    cudaDevAttrDirectManagedMemAccessFromHost = 101,
    cudaDevAttrMaxBlocksPerMultiprocessor = 106,
    cudaDevAttrMaxAccessPolicyWindowSize = 109,
    cudaDevAttrReservedSharedMemoryPerBlock = 111,
    cudaDevAttrMemoryPoolsSupported = 115,
};

// Negative, so it cannot collide with a device ordinal, which counts from 0. The parentheses keep
// the minus sign attached wherever the macro expands.
#define cudaInvalidDeviceId (-2)
#define CUDART_CB

// ---- memory ----
enum cudaMemoryType {
    // Being zero, this is also what a zero-initialised cudaPointerAttributes reports as its type.
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3,
};

struct cudaPointerAttributes {
    cudaMemoryType type;
    int device;
    void* devicePointer;
    void* hostPointer;
};

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
// Width is in bytes and pitch is an output: the distance in bytes from one row to the next, at
// least width. If a width of 100 came back with a pitch of 256, row 2 would start at byte 512, not
// 200. Pass the returned pitch to the 2D calls below.
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height);
// Sets width bytes in each of height rows and steps by pitch between them, so the padding after
// each row is not part of the fill.
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream = nullptr);
// The fill is by byte, using the low 8 bits of value, and count is in bytes. A value of 1 over an
// int array leaves 0x01010101 = 16843009 in each element, not 1.
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream = nullptr);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
// Each side has its own pitch, so a tightly packed host image (spitch equal to width) can go into
// padded rows. Both pitches and width are in bytes, and neither pitch may be smaller than width.
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream = nullptr);
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);

// Pinned memory goes back through cudaFreeHost, not free() or cudaFree. Until then it counts in
// hostrt::live_host_ranges().
cudaError_t cudaMallocHost(void** ptr, std::size_t size);
cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);
// Pins memory the caller already owns. Ownership stays with the caller, who should call
// cudaHostUnregister with the same pointer before freeing the memory.
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);
// Managed memory is released with cudaFree, like memory from cudaMalloc.
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal);

// Typed overloads spare callers the cast, since a T** does not convert implicitly to void**. Sizes
// remain in bytes: T is not used to scale them.
template <typename T>
inline cudaError_t cudaMallocPitch(T** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
    // The argument is now exactly void**, which matches both the plain function and this template
    // with T = void. Overload resolution prefers the non-template, so the call does not recurse.
    // That needs the plain function declared above with matching parameters.
    return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
template <typename T>
inline cudaError_t cudaMallocHost(T** ptr, std::size_t size) {
    return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
template <typename T>
inline cudaError_t cudaHostAlloc(T** pHost, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(pHost), size, flags);
}
template <typename T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags) {
    return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}
// The default for flags is repeated because a call resolved to this template does not see the
// plain function's default arguments.
template <typename T>
inline cudaError_t cudaMallocManaged(T** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal) {
    return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}

// ---- streams ----
cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
// In CUDA a lower number means a higher priority, so greatestPriority from
// cudaDeviceGetStreamPriorityRange is numerically no larger than leastPriority.
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
// The asynchronous symbol copies below use this as their check of the stream handle, so its result
// decides whether they copy at all.
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags);
cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority);
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
// Host functions queued on a stream run at once: the work before them is done.
using cudaHostFn_t = void (*)(void* userData);
using cudaStreamCallback_t = void (*)(cudaStream_t stream, cudaError_t status, void* userData);
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
// Unlike the function given to cudaLaunchHostFunc, which receives just userData, this callback is
// also passed the stream and a status.
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);

// ---- events ----
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
// Gives the time from start to end in milliseconds. Both events have to be recorded first, and
// with timing enabled.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);

// ---- device ----
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
// The result is an int even for values that cudaDeviceProp holds as std::size_t, such as the
// shared memory sizes.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);
cudaError_t cudaDriverGetVersion(int* driverVersion);
// Uses the encoding of CUDART_VERSION: 12000 is 1000 * 12 + 10 * 0, and a 12.4 runtime would be
// 12040.
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);
cudaError_t cudaProfilerStart();
cudaError_t cudaProfilerStop();

// ---- symbols (__device__ and __constant__ variables) ----
namespace hostrt::detail {
// These untyped functions cannot see the variable's type, so the templates below pass sizeof(T) as
// symbol_size, the extent that count and offset relate to. All three are in bytes.
cudaError_t copy_to_symbol(void* symbol, std::size_t symbol_size, const void* src, std::size_t count,
                           std::size_t offset, cudaMemcpyKind kind);
cudaError_t copy_from_symbol(void* dst, const void* symbol, std::size_t symbol_size, std::size_t count,
                             std::size_t offset, cudaMemcpyKind kind);
cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t symbol_size);
cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_size);
}  // namespace hostrt::detail

// On hostrt a __device__ variable is an ordinary global, so the symbol is the
// object itself; anything outside the program's static storage is not a
// symbol (cudaErrorInvalidSymbol).
template <typename T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    // The symbol is taken by reference so that & yields the variable itself; a by-value parameter
    // would give the address of a temporary copy outside static storage. The reference also keeps
    // array types whole: for float table[16], T is float[16] and sizeof(T) is 64, not the size of
    // a pointer. The const added by the parameter is cast away because this is the destination.
    return hostrt::detail::copy_to_symbol(const_cast<void*>(static_cast<const void*>(&symbol)), sizeof(T), src,
                                          count, offset, kind);
}
template <typename T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    // The offset applies to the symbol, not to dst: an offset of 8 into a float array starts
    // reading at element 2 and writes from the beginning of dst.
    return hostrt::detail::copy_from_symbol(dst, &symbol, sizeof(T), count, offset, kind);
}
template <typename T>
inline cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count,
                                           std::size_t offset = 0, cudaMemcpyKind kind = cudaMemcpyHostToDevice,
                                           cudaStream_t stream = nullptr) {
    // The stream is checked before anything is copied, so a bad handle returns its error with the
    // symbol unchanged. The copy itself is the synchronous one, finished on return, and src can be
    // reused at once.
    const cudaError_t e = cudaStreamQuery(stream);
    return e != cudaSuccess ? e : cudaMemcpyToSymbol(symbol, src, count, offset, kind);
}
template <typename T>
inline cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                             cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                             cudaStream_t stream = nullptr) {
    // Same order as in cudaMemcpyToSymbolAsync: when the query fails, dst is left as it was.
    const cudaError_t e = cudaStreamQuery(stream);
    return e != cudaSuccess ? e : cudaMemcpyFromSymbol(dst, symbol, count, offset, kind);
}
template <typename T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
    return hostrt::detail::symbol_address(devPtr, &symbol, sizeof(T));
}
// Pointer and symbol types are deduced separately because they usually differ. For float table[16]
// and float* p, passing &p and table gives T = float and U = float[16].
template <typename T, typename U>
inline cudaError_t cudaGetSymbolAddress(T** devPtr, const U& symbol) {
    // With a void** argument both templates match, and partial ordering picks the one above, whose
    // first parameter is fixed as void**. So this forwards once instead of calling itself.
    return cudaGetSymbolAddress(reinterpret_cast<void**>(devPtr), symbol);
}
template <typename T>
inline cudaError_t cudaGetSymbolSize(std::size_t* size, const T& symbol) {
    // For an array this is the size of the whole array in bytes, not its element count: float[16]
    // passes 64.
    return hostrt::detail::symbol_size(size, &symbol, sizeof(T));
}

namespace hostrt {
// Live pinned (cudaMallocHost/cudaHostAlloc) and registered host ranges, over
// all threads: lets tests check that they release what they pin.
std::size_t live_host_ranges();
// Live streams and events (created and not yet destroyed), over all threads.
std::size_t live_streams();
// Because the count spans all threads, a comparison before and after a test holds only while no
// other thread creates or destroys events.
std::size_t live_events();

namespace detail {
// What cudaDeviceReset releases besides the device's memory: the streams and
// events made while `device` was current are destroyed, its pinned memory
// freed, its registrations dropped and its managed records forgotten (their
// memory goes with the device's). Other devices keep theirs, as on CUDA.
void reset_runtime_objects(int device);
}  // namespace detail
}  // namespace hostrt
