// What each lane of a warp function gets, as pure rules over lane numbers and
// values: shared by the fibers' exchange (src/exec/sync_points.cpp) and the
// kernel compiler's fissioned warps (detail/fission.hpp), so that both paths
// give the same bits.
#pragma once

#include <cstdint>

#include "hostrt/detail/sync_points.hpp"

namespace hostrt::detail {

// A width that is not a power of two in [1, 32] counts as 32.
constexpr unsigned segment_width(int width) {
    return width >= 1 && width <= 32 && (width & (width - 1)) == 0 ? unsigned(width) : 32u;
}

// The source lane of a shuffle, or `lane` itself where the value stays.
constexpr unsigned shuffle_source(warp_op op, int arg, int width, unsigned lane) {
    const unsigned w = segment_width(width), seg = lane & ~(w - 1);
    switch (op) {
        case warp_op::shfl_idx: return seg + (unsigned(arg) & (w - 1));
        case warp_op::shfl_up: return (lane - seg) >= unsigned(arg) ? lane - unsigned(arg) : lane;
        case warp_op::shfl_down: return (lane - seg) + unsigned(arg) < w ? lane + unsigned(arg) : lane;
        default: {  // xor: lanes of later segments are out of reach
            const unsigned src = lane ^ (unsigned(arg) & 31);
            return src <= (seg | (w - 1)) ? src : lane;
        }
    }
}

// One step of a warp reduction over 32-bit operands.
constexpr std::uint64_t combine(warp_op op, std::uint64_t a, std::uint64_t b) {
    const auto ua = std::uint32_t(a), ub = std::uint32_t(b);
    const auto sa = std::int32_t(ua), sb = std::int32_t(ub);
    switch (op) {
        case warp_op::add: return std::uint32_t(ua + ub);
        case warp_op::min_s: return std::uint32_t(sa < sb ? sa : sb);
        case warp_op::max_s: return std::uint32_t(sa > sb ? sa : sb);
        case warp_op::min_u: return ua < ub ? ua : ub;
        case warp_op::max_u: return ua > ub ? ua : ub;
        case warp_op::bit_and: return ua & ub;
        case warp_op::bit_or: return ua | ub;
        default: return ua ^ ub;
    }
}

constexpr bool is_shuffle(warp_op op) { return op >= warp_op::shfl_idx && op <= warp_op::shfl_xor; }
constexpr bool is_reduction(warp_op op) { return op >= warp_op::add && op <= warp_op::bit_xor; }

}  // namespace hostrt::detail
