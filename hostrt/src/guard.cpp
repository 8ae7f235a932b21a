// Running one chunk of a launch's emulated threads.
#include "state.hpp"

namespace hostrt::detail {

void run_chunk(chunk_body body, void* ctx, std::uint64_t first, std::uint64_t last) { body(ctx, first, last); }

}  // namespace hostrt::detail
