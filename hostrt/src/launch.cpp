// Launch validation and the team that runs a launch's chunks.
#include "state.hpp"

#include <omp.h>

namespace hostrt::detail {

cudaError_t check_launch_config(dim3 grid, dim3 block) {
    const std::uint64_t threads = std::uint64_t(block.x) * block.y * block.z;
    const bool bad_block = block.x == 0 || block.y == 0 || block.z == 0 || block.x > 1024 || block.y > 1024 ||
                           block.z > 64 || threads > 1024;
    const bool bad_grid = grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > 0x7fffffffu || grid.y > 65535 ||
                          grid.z > 65535;
    return bad_block || bad_grid ? cudaErrorInvalidConfiguration : cudaSuccess;
}

// Launches smaller than this run on the calling thread: waking a team costs
// more than the work.
constexpr std::uint64_t serial_threshold = 2048;

void parallel_chunks(std::uint64_t total, chunk_body body, void* ctx) {
    if (total <= serial_threshold || omp_get_max_threads() <= 1) {
        run_chunk(body, ctx, 0, total);
        return;
    }
    // Let the runtime size the team from the machine's load: on a shared
    // machine a full team has workers waiting for a core, and every launch
    // then waits a scheduler slice for them at its closing barrier.
    const int caller_dynamic = omp_get_dynamic();
    omp_set_dynamic(1);
#pragma omp parallel
    {
        const std::uint64_t workers = std::uint64_t(omp_get_num_threads());
        const std::uint64_t w = std::uint64_t(omp_get_thread_num());
        const std::uint64_t first = total / workers * w + (w < total % workers ? w : total % workers);
        const std::uint64_t len = total / workers + (w < total % workers ? 1 : 0);
        if (len > 0) run_chunk(body, ctx, first, first + len);
    }
    omp_set_dynamic(caller_dynamic);
}

}  // namespace hostrt::detail
