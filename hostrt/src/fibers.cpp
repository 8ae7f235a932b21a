// Fibers for kernels that reach a block barrier.
#include "state.hpp"

namespace hostrt::detail {

void reset_worker_fibers() {}

}  // namespace hostrt::detail
