// Seeded generators and coordinate hashes, inline for host and device.
//
// Two linear congruential generators whose whole state is one integer owned
// by the caller and passed by pointer:
//   dpr32: 32-bit state, after one step in [0, 2^29 - 1]; float uniform and
//          normal variates.
//   dpr64: 64-bit state, after one step in [0, 2^32 - 2]; double and float
//          uniform variates.
// Every integer is a valid seed. A draw given a null pointer steps a private
// state started at 1 (dpr32) or 0 (dpr64) and forgets it, so it returns the
// same value on every call. States and uniform values are bit-identical on
// host and device; the normal variate uses each side's logf/sqrtf/cosf.
//
// Three stateless hashes map float coordinates to [0, 1). Their multiply-adds
// are fused on the device and rounded twice on the host, and later steps
// magnify the last bit, so host and device values often differ; each side is
// deterministic on its own.
#pragma once

#include <cmath>
#include <cstdint>

#include "vudevide3/config.hpp"

namespace didevad {

// Generator constants.
VUDEVIDE3_CONSTANT int dpr32_mult = 25137;
VUDEVIDE3_CONSTANT int dpr32_mod = 536870912;  // 2^29
VUDEVIDE3_CONSTANT std::int64_t random_dpr64_mult = 1201633;
VUDEVIDE3_CONSTANT std::int64_t random_dpr64_mod = 4294967295;  // 2^32 - 1

namespace detail {

// Successor of a 32-bit state: the non-negative residue of 25137*s + 1
// modulo 2^29. Done in unsigned arithmetic, which wraps by definition; since
// 2^29 divides 2^32 the wrap does not change the residue.
VUDEVIDE3_HD inline int dpr32_successor(int s) {
    const std::uint32_t t = static_cast<std::uint32_t>(s) * static_cast<std::uint32_t>(dpr32_mult) + 1u;
    return static_cast<int>(t % static_cast<std::uint32_t>(dpr32_mod));
}

// x mod (2^32 - 1) without a division: 2^32 = 1 modulo 2^32 - 1, so adding
// the two 32-bit halves keeps the residue. Two folds bring any x to at most
// 2^32 - 1, which is the modulus itself only when the residue is 0. Adds and
// shifts only, so loops over many states vectorise.
VUDEVIDE3_HD inline std::uint64_t mod_2p32m1(std::uint64_t x) {
    constexpr std::uint64_t low = 0xFFFFFFFFu;
    std::uint64_t r = (x & low) + (x >> 32);  // <= 2^33 - 2
    r = (r & low) + (r >> 32);                // <= 2^32 - 1
    return r == low ? 0u : r;
}

// Successor of a 64-bit state: t = 1201633*s + 1 wrapped to a signed 64-bit
// value, then its remainder modulo 2^32 - 1 made non-negative. 2^64 is not a
// multiple of the modulus, so a wrapped negative t must be reduced through
// its magnitude rather than through its unsigned bit pattern.
VUDEVIDE3_HD inline std::int64_t dpr64_successor(std::int64_t s) {
    const std::uint64_t m = static_cast<std::uint64_t>(random_dpr64_mod);
    const std::uint64_t t = static_cast<std::uint64_t>(s) * static_cast<std::uint64_t>(random_dpr64_mult) + 1u;
    const bool negative = (t >> 63) != 0u;
    const std::uint64_t magnitude = negative ? ~t + 1u : t;
    const std::uint64_t r = mod_2p32m1(magnitude);
    return static_cast<std::int64_t>(negative && r != 0u ? m - r : r);
}

// The dpr64 step of a state below 2^32, as every state after a step is;
// equal there to dpr64_successor. With 2^32 = 1 modulo 2^32 - 1 and the
// 16-bit halves s = sh*2^16 + sl, a = ah*2^16 + al:
//   a*s + 1 = ah*sh + rotl16(ah*sl + al*sh) + al*sl + 1   (mod 2^32 - 1),
// since m*2^16 for m < 2^32 is the 16-bit rotation of m. Every product and
// the middle sum fit in 32 bits, and the last sum exceeds them at most once,
// where the carry counts 1. Only 32-bit lanes, no wide products and no
// branch: loops over many states vectorise without moving lanes around.
VUDEVIDE3_HD inline std::uint32_t dpr64_successor_u32(std::uint32_t s) {
    constexpr std::uint32_t ah = static_cast<std::uint32_t>(random_dpr64_mult >> 16);
    constexpr std::uint32_t al = static_cast<std::uint32_t>(random_dpr64_mult & 0xFFFF);
    const std::uint32_t sh = s >> 16, sl = s & 0xFFFFu;
    const std::uint32_t middle = ah * sl + al * sh;  // < 2^31
    const std::uint32_t outer = ah * sh + al * sl + 1u;  // < 2^31
    std::uint32_t r = ((middle << 16) | (middle >> 16)) + outer;  // wraps when the sum reaches 2^32
    r += static_cast<std::uint32_t>(r < outer);                   // the wrap's 2^32 counts 1
    return r + static_cast<std::uint32_t>(r == 0xFFFFFFFFu);     // the modulus wraps to 0
}

// A 32-bit state as a float, rounded once as the conversion of the 64-bit
// state is: the high half times 2^16 and the low half are exact, so the add
// is the one rounding. Signed 32-bit conversions only, which vectorise.
VUDEVIDE3_HD inline float dpr64_state_float(std::uint32_t s) {
    return static_cast<float>(static_cast<std::int32_t>(s >> 16)) * 65536.0f +
           static_cast<float>(static_cast<std::int32_t>(s & 0xFFFFu));
}

VUDEVIDE3_HD inline int dpr_successor(int s) { return dpr32_successor(s); }
VUDEVIDE3_HD inline std::int64_t dpr_successor(std::int64_t s) { return dpr64_successor(s); }

// Steps the caller's state once, or a private one started at `priv` when the
// pointer is null, and returns the new state.
template <typename S>
VUDEVIDE3_HD inline S dpr_advance(S* state, S priv) {
    const S next = dpr_successor(state != nullptr ? *state : priv);
    if (state != nullptr) *state = next;
    return next;
}

// a*b + c: one fused rounding on the device, two roundings on the host. Made
// explicit so the device value does not hang on the compiler's contraction
// flag.
VUDEVIDE3_HD inline float hash_mul_add(float a, float b, float c) {
#if defined(__CUDA_ARCH__)
    return __fmaf_rn(a, b, c);
#else
    return a * b + c;
#endif
}

// One round of the chained hashes: 1000*h*h + v, grouped (1000*h)*h.
VUDEVIDE3_HD inline float hash_fold(float h, float v) { return hash_mul_add(1000.0f * h, h, v); }

}  // namespace detail

// Steps *state once; a null pointer does nothing.
VUDEVIDE3_HD inline void dpr32_nextseed(int* state) {
    if (state != nullptr) *state = detail::dpr32_successor(*state);
}

// Uniform float in [0, 1]: the new state times 2^-29. Exactly 1.0 for the 16
// states from 536870896 up, whose conversion rounds to 2^29.
VUDEVIDE3_HD inline float dpr32_randf(int* state) {
    return static_cast<float>(detail::dpr_advance(state, 1)) * 0x1p-29f;
}

// Standard normal float (cosine half of Box-Muller), two steps. A first draw
// of 0 gives an infinity with the sign of the cosine.
VUDEVIDE3_HD inline float dpr32_randnf(int* state) {
    int local = state != nullptr ? *state : 1;
    const float u1 = dpr32_randf(&local);
    const float u2 = dpr32_randf(&local);
    if (state != nullptr) *state = local;
    const float a = std::log(u1) * -2.0f;
    return std::sqrt(a) * std::cos(u2 * (2.0f * pif));
}

// Steps *state once; a null pointer does nothing.
VUDEVIDE3_HD inline void dpr64_nextseed(std::int64_t* state) {
    if (state != nullptr) *state = detail::dpr64_successor(*state);
}

// Uniform double in [0, 1]: the new state divided by 2^32 - 2; exactly 1.0
// only for state 4294967294.
VUDEVIDE3_HD inline double dpr64_randd(std::int64_t* state) {
    return static_cast<double>(detail::dpr_advance(state, std::int64_t{0})) / 4294967294.0;
}

// Uniform float in [0, 1]: the new state times 2^-32. Exactly 1.0 for every
// state from 4294967168 up, whose conversion rounds to 2^32.
VUDEVIDE3_HD inline float dpr64_randf(std::int64_t* state) {
    return static_cast<float>(detail::dpr_advance(state, std::int64_t{0})) * 0x1p-32f;
}

namespace detail {
// dpr64_randf for a state below 2^32 (any state after a step): the same
// state and value, in 32 bits. For loops that carry many stepped states.
VUDEVIDE3_HD inline float dpr64_randf_u32(std::uint32_t* state) {
    *state = dpr64_successor_u32(*state);
    return dpr64_state_float(*state) * 0x1p-32f;
}
}  // namespace detail

// Hash of one coordinate into [0, 1). Even in x; NaN or an infinity gives NaN.
VUDEVIDE3_HD inline float fhash1d_su(float x) {
    const float a = std::fmod(std::fabs(x), 10000.0f);
    const float b = std::fmod(detail::hash_mul_add(a, a + 3678.453f, 7890.453f), 10000.0f);
    const float c = std::fmod(b * (b + 8927.214f), 10000.0f);
    const float d = std::fmod(c * (c + 3656.234f), 10000.0f);
    return d / 10000.0f;
}

namespace detail {
// h -> H(1000*h*h + v): one link of the chained hashes.
VUDEVIDE3_HD inline float hash_chain(float h, float v) { return fhash1d_su(hash_fold(h, v)); }
}  // namespace detail

// Hash of three coordinates, folded from z (whose sign does not matter) to x.
VUDEVIDE3_HD inline float fhash3d_su(float x, float y, float z) {
    return detail::hash_chain(detail::hash_chain(fhash1d_su(z), y), x);
}

// Hash of four coordinates, folded from w to x.
VUDEVIDE3_HD inline float fhash4d_su(float x, float y, float z, float w) {
    return detail::hash_chain(detail::hash_chain(detail::hash_chain(fhash1d_su(w), z), y), x);
}

}  // namespace didevad
