// hostrt's internal state shared by its sources: the per-thread error and
// device, fault injection, and the device check every call starts with.
#pragma once

#include "hostrt/hostrt.hpp"

#include <atomic>

namespace hostrt::internal {

struct fault {
    int countdown = 0;  // 0: none pending
    cudaError_t code = cudaSuccess;
};

inline thread_local cudaError_t last_error = cudaSuccess;
inline thread_local cudaError_t pending_sync_error = cudaSuccess;
inline thread_local int current_device = 0;
inline thread_local fault faults[2];

inline std::atomic<int> n_devices{1};

// Records e as the calling thread's last error (success leaves it) and returns it.
inline cudaError_t set_error(cudaError_t e) {
    if (e != cudaSuccess) last_error = e;
    return e;
}

// Consumes an injected fault of `which` if this call is the one chosen.
bool take_fault(hostrt::api which, cudaError_t* code);

// cudaErrorNoDevice / cudaErrorInvalidDevice when the current device is unusable.
cudaError_t device_check();

}  // namespace hostrt::internal
