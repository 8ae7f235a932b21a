// cucomp64: the single-precision twin of cucomp128 (see kelcu_comp128.hpp for
// the operations): two floats, re then im, with every product, sum, quotient
// and square root rounded to float. Where it differs:
//  - mag()/abs() square the parts in float, so they overflow past about 1.8e19
//    and underflow below about 1e-23 (far sooner than cucomp128);
//  - arg() is didevad::argf(im, re) narrowed to float: its zero guard sees the
//    float squares, so parts around 1e-23 give 0;
//  - log() takes its imaginary part from the double didevad::arg of the parts
//    widened to double, narrowed to float: not from arg().
#pragma once

#include <type_traits>

#include "vudevide3/kelcu_complex_impl.hpp"
#include "vudevide3/config.hpp"

namespace didevad {
namespace cmp {

using cucomp64 = basic_cucomp<float>;

static_assert(sizeof(cucomp64) == 8, "cucomp64 is two floats, shared bit for bit with the device");
static_assert(std::is_standard_layout<cucomp64>::value && std::is_trivially_copyable<cucomp64>::value,
              "cucomp64 arrays are copied byte for byte");

}  // namespace cmp
}  // namespace didevad
