// Operations on raw device buffers of floats (a device pointer and an int
// element count): reductions to a sum or a minimum and maximum, and fills
// with one value or with seeded pseudo-random variates. Each is one kernel
// finished on the host; every call is synchronous.
//
// A null buffer or a count n <= 0 is a request with nothing to do: no device
// work, no message. Failures of the runtime are reported by one line on
// standard output, "kelcu::<function> error: <runtime text>", and the call
// then returns normally after releasing its scratch memory.
#pragma once

#include <cstdint>

#include "vudevide3/element_types.hpp"
#include "vudevide3/vudevide3.hpp"

namespace didevad {

// ---- reductions ----
// dbuff_sum, dbuff_minmax and dbuff_setall are compiled for T = float.

// Sum of buf[0..n-1]. Every thread of the grid adds a strided slice into its
// own partial; the host adds the partials in index order, so one buffer
// always gives the same bits. Returns 0 for bad arguments, and 0 when the
// call's own allocations, kernel or copy back fail (the error line is
// printed then).
template <typename T>
detail::checked_result<detail::buffer_element, T, T> dbuff_sum(T* buf, int n);

// Minimum and maximum of buf[0..n-1], stored through the outputs that are not
// null (note: minimum first). Comparisons are strict, so NaNs are skipped,
// except a NaN in element 0, which makes both results NaN, and a NaN that is
// the first element of a thread's slice, which hides that slice. Stores 0
// for bad arguments and when the call's own device work fails.
template <typename T>
detail::checked_result<detail::buffer_element, T, void> dbuff_minmax(T* buf, int n, T* min_out, T* max_out);

// One partial sum per launched thread, also 0 from threads that visit nothing.
template <typename T>
__global__ void dbuff_sum_kf(T* buf, int n, T* partial);

// One partial maximum and minimum per launched thread that has an element
// (note: maxima before minima).
template <typename T>
__global__ void dbuff_minmax_kf(T* buf, int n, T* maxima, T* minima);

namespace detail {

struct launch_geometry {
    int blocks;
    int threads;
};

// The grids the reductions choose from n alone: one thread for small buffers,
// otherwise a fixed block count of sqrt-sized blocks clamped to [1, 512], so
// both the slices and the number of partials grow with sqrt(n).
launch_geometry dbuff_sum_geometry(int n);
launch_geometry dbuff_minmax_geometry(int n);

}  // namespace detail

// ---- fills ----
// The caller chooses the grid: nblocks blocks of nthreads threads, used as
// given. A geometry with a negative factor, or whose thread count
// nblocks * nthreads does not fit in an int, is refused before anything is
// allocated: the function's error line with the invalid-configuration text,
// no launch, the seed untouched. Zero blocks or threads reach the runtime,
// which rejects the launch (error line; the seed keeps its value).

// Sets buf[0..n-1] to value. Error line "kelcu::dbuff_setall error: %s".
template <typename T>
detail::checked_result<detail::buffer_element, T, void> dbuff_setall(T* buf, int n, T value, int nblocks,
                                                                    int nthreads);

template <typename T>
__global__ void dbuff_setall_kf(T* buf, int n, T value);

// Fills buf[0..n-1] with uniform variates in [0, 1] of the 32-bit generator.
// Thread j of the grid draws from its own state table[j], built on the host
// by a chain: s = *seed (1 when seed is null); for each j, s = s + j + 1
// (wrapping) and one generator step; table[j] = s. The chain's last value is
// stored back into *seed before the launch, so the next call continues it.
// Error line "kelcu::dbuff_rand_dpr32 error: %s".
void dbuff_rand_dpr32(float* buf, int n, int* seed, int nblocks, int nthreads);

// As dbuff_rand_dpr32 with standard normal variates (two generator steps per
// element); same chain, same error line.
void dbuff_rand_dpr32n(float* buf, int n, int* seed, int nblocks, int nthreads);

// Fills buf[0..n-1] with uniform float variates of the 64-bit generator
// (dpr64_randf), each thread drawing from its own 64-bit state. The chain is
// built as for dbuff_rand_dpr32 with the 64-bit step and 64-bit wrapping
// addition, starting from *seed, or from 0 when seed is null; the last value
// is stored back into *seed. Error line "kelcu::dbuff_rand_dpr64 error: %s".
void dbuff_rand_dpr64(float* buf, int n, std::int64_t* seed, int nblocks, int nthreads);

// Element I + k*S (S the thread count) is the (k+1)-th draw from table[I];
// threads with no element only read their entry.
__global__ void dbuff_rand_dpr32_kf(float* buf, int n, int* table);
__global__ void dbuff_rand_dpr32n_kf(float* buf, int n, int* table);
__global__ void dbuff_rand_dpr64_kf(float* buf, int n, std::int64_t* table);

}  // namespace didevad
