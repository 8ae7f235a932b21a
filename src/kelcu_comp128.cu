// The double-precision complex type is inline in its header; this unit holds
// its explicit instance (and its copy of the library constants).
#include "vudevide3/kelcu_comp128.hpp"

namespace didevad {
namespace cmp {

template struct basic_cucomp<double>;

}  // namespace cmp
}  // namespace didevad
