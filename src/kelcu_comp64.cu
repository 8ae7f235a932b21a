// The single-precision complex type is inline in its header; this unit holds
// its explicit instance (and its copy of the library constants).
#include "vudevide3/kelcu_comp64.hpp"

namespace didevad {
namespace cmp {

template struct basic_cucomp<float>;

}  // namespace cmp
}  // namespace didevad
