// How a launch's chunks of emulated threads are run and stopped.
#pragma once

#include <cstdint>

namespace hostrt::detail {

using chunk_body = void (*)(void*, std::uint64_t, std::uint64_t);

// Runs body(ctx, first, last) on the calling worker for the current launch.
void run_chunk(chunk_body body, void* ctx, std::uint64_t first, std::uint64_t last);

// Forgets the calling worker's suspended fibers of a block whose kernel was
// abandoned mid-way (after a fault stopped the launch), so the next block
// starts clean.
void reset_worker_fibers();

// True once the current launch must run no further emulated threads; checked
// by the launch loop between threads.
inline bool launch_should_stop() { return false; }

}  // namespace hostrt::detail
