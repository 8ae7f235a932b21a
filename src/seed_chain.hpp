// The seed chains of the random fills: one state per generator thread,
// table[j] = step(table[j-1] + j + 1) from the caller's seed, the addition
// wrapping in the unsigned twin of the state type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace didevad::detail {

// Past its first entry a chain is an affine recurrence modulo the
// generator's modulus, so a long table is built in chunks of this many
// entries, side by side on the host build's team.
constexpr std::size_t seed_chain_chunk = 2048;
// Tables shorter than this are built in one pass on the calling thread.
constexpr std::size_t seed_chain_serial_below = 4 * seed_chain_chunk;

// Fills table[0, count) with the chain from `start` and returns its last
// entry, or `start` for an empty table. dpr32 and dpr64 steps.
int build_seed_chain(int start, int* table, std::size_t count);
std::int64_t build_seed_chain(std::int64_t start, std::int64_t* table, std::size_t count);

}  // namespace didevad::detail
