// hostrt_kc, the kernel compiler: rewrites a CUDA source so that it builds as
// C++ against hostrt, from clang's syntax tree of the file (parsed in CUDA
// mode, host side, hostrt's headers standing in for CUDA's). What it rewrites:
//   - k<<<grid, block[, shared[, stream]]>>>(args), in any spelling (spaced
//     chevrons too), into a launch that calls k by name, so that default
//     arguments and template argument deduction work as under nvcc, and that
//     names the kernel in fault reports (see hostrt/compiled_kernel.hpp);
//     a kernel held in a pointer or a member launches through the pointer;
//   - a literal 0 or NULL launch argument into nullptr (a null pointer
//     constant must not become an int parameter copy);
//   - extern __shared__ T name[] into hostrt's dynamic shared memory;
//   - clock() and clock64() in device code into hostrt's device clock.
// Each launch also says what the call graph shows of its kernel's sync
// points, and a barrier-free kernel defined before its launch gets a block
// function: a row of threads as one loop over its body, threadIdx a local.
// What the tree does not reach (launches inside macro bodies, code in
// inactive #if branches) is converted by tokens afterwards, as before.
// A file clang cannot parse is converted by tokens only.
#pragma once

#include <string>
#include <vector>

namespace hostrt::kc {

struct options {
    std::vector<std::string> include_dirs;  // -I, in order (hostrt's among them)
    std::vector<std::string> defines;       // -D, as NAME or NAME=VALUE
    std::string standard = "c++17";
    // Barrier-free kernels as block functions (a row of threads one loop).
    // Off by default: measured slower than the per-thread loop calling the
    // kernel by name (bench/kernel_compiler_bench: 1.9x against 1.1x the
    // OpenMP loop), since the exact thread index a fault report needs is
    // stored per thread behind a fence.
    bool block_functions = false;
    // Kernels that reach sync points (and grid-stride loops) written as
    // whole-block loops (fission.hpp); off: they run on fibers.
    bool loop_fission = true;
};

struct result {
    std::string text;      // the converted source (without a preamble)
    bool compiled = false; // false: parse failed, converted by tokens
    std::string why;       // the first error, when !compiled
    std::vector<std::string> notes;  // kernels left to the fibers, and why
    std::vector<std::string> read;  // the files the parse read, system headers aside
};

// Spaced chevrons (k << < g, b >> > (a), which nvcc accepts and clang does
// not) joined into <<< and >>>, the line breaks between their tokens moved
// after them so that every line keeps its number.
std::string join_chevrons(const std::string& source);

// Converts `source`, read from `path` (which names the file in messages and
// finds its quoted includes).
result compile(const std::string& path, const std::string& source, const options& opt);

}  // namespace hostrt::kc
