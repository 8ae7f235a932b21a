// Streams. Launches and copies are synchronous, so work on any stream runs in
// call order; a handle only has to be valid.
#include "state.hpp"

namespace hostrt::detail {

cudaError_t check_stream(cudaStream_t stream) {
    const bool ok = stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread;
    return ok ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

}  // namespace hostrt::detail
