// cucomp128: a complex number held as two doubles, re then im, for host code
// and kernels alike, with its arithmetic, comparisons and elementary
// functions in didevad::cmp.
//
// Operators: + - * / with cucomp128 or double on either side, unary -, the
// compound forms with cucomp128 or double, == != < > <= >= (lexicographic on
// (re, im)). Members: operator[] (0 -> re, any other index -> im), isnan,
// isinf, isreal, isimag, iszero, mag/abs (sqrt(re*re + im*im), no rescaling),
// arg (didevad::arg(im, re), in [0, 2 pi]), conj. Free: arg, abs, real, imag,
// conj, exp, log, sin, cos, tan, sinh, cosh, tanh, pow, csgn.
#pragma once

#include <type_traits>

#include "vudevide3/kelcu_complex_impl.hpp"
#include "vudevide3/config.hpp"

namespace didevad {
namespace cmp {

using cucomp128 = basic_cucomp<double>;

static_assert(sizeof(cucomp128) == 16, "cucomp128 is two doubles, shared bit for bit with the device");
static_assert(std::is_standard_layout<cucomp128>::value && std::is_trivially_copyable<cucomp128>::value,
              "cucomp128 arrays are copied byte for byte");

}  // namespace cmp
}  // namespace didevad
