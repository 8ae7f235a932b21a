// The library's self-check routines: each exercises one area and prints what
// it finds, one line at a time on standard output. Nothing calls them
// automatically; the runner vudevide3_selfcheck runs them all and compares
// their lines with the known ones. Host only, like everything that prints.
//
// They live apart from the units they check (sources under src/selfcheck/),
// so a unit's header declares only the unit's own functions.
#pragma once

#include "vudevide3/kelcuarray.hpp"
#include "vudevide3/kelcurarray.hpp"

namespace didevad {

// ---- fixed device array ----

// Sums the image of *q on the device with one thread; prints the send's code
// ("error: res=%d") and any runtime error of the kernel or of the copy of
// the sum back ("test_cuarray_sum Error: %s"). Only a send that returned 1
// is summed; otherwise, or when the sum cannot be copied back, the result
// is 0. A null q is a send with nowhere to start: "error: res=-5", sum 0.
float test_cuarray_sum(cuarray<float>* q);
__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum);

// Sums 0..99 on the device; prints three lines.
void test_cuarray();

// ---- ragged array ----

// Fills every sub-array of the image dq with 0, 1, 2, ...: a grid-stride loop
// over sub-arrays, each thread owning whole sub-arrays.
__global__ void test_kelcurarray1_kf1(curarray<int>* dq);

// 100 sub-arrays of 5, pushed and pulled; then sizes j mod 5, filled by the
// kernel and pulled back. Prints its title and ten lines "array[i], size n"
// (plus a line for each reported error).
void test_kelcurarray1();

// ---- buffer fills ----

// Times both 32-bit fills of 25,000,000 floats (256 blocks of 512 threads,
// one seed starting at 15) and appends the results as two 5000 x 5000
// records to "./test_scripts/test_dbuff_rand_dpr32.bin" (opened "w+"; the
// directory must exist). Prints a heading and two timing lines per fill.
// When the device buffer cannot be allocated it prints
// "kelcu::test_dbuff_rand_dpr32 error: %s" instead and leaves the file empty;
// when a fill's values cannot be copied back it prints that line in place of
// the copy time and writes no record for that fill. The device buffer is
// zeroed first, so a fill that fails (and says so) leaves a record of zeros.
void test_dbuff_rand_dpr32();

// ---- seeded generators ----

// Each prints a few lines: the first states from a fixed seed, whether a
// kernel reproduces the host's states and uniform values bit for bit, and
// the sample mean and variance of 1,000,000 draws beside their ideal values.
void test_dprg32();
void test_dprg64();

// ---- scalar math ----

// Prints the library's pi: "pi = 3.1415926535897936".
void test_kelcumath1();

// ---- vectors and matrices ----

// The 3- and 2-dimensional families' self-checks check nothing and print
// nothing; they are kept for their callers.
void test_cudavectf_logic1();
void test_cuvec2f_1();

namespace cmp {

// ---- complex numbers ----

// Prints the widths of float, double, a double complex and cucomp128 in bits,
// then the arithmetic of a = 1 + 1i and b = 1 - 1i, |a| and arg(a) / pi.
void test_cucomp128_1();

// Prints the widths of float, double and cucomp64 in bits, then the same
// arithmetic as test_cucomp128_1 in single precision.
void test_cucomp64_1();

}  // namespace cmp

}  // namespace didevad
