// Loop fission: a kernel that reaches sync points (or runs a loop whose trip
// count depends on the thread) written as a function that runs one whole
// block, its body cut at each sync point into regions, each region a loop
// over the block's threads (detail/fission.hpp has what it calls).
//   - A local that a later region uses is kept per thread, in a slot.
//   - A statement holding a sync point whose control is block-uniform (built
//     from parameters, blockIdx, blockDim, gridDim, constants and shared
//     memory) stays outside the thread loops; one whose control depends on
//     the thread runs predicated: a per-thread flag says which threads take
//     part, and the sync points inside join those.
//   - A warp function is cut block-wide: its operands are deposited in one
//     region and read by the other lanes in the next.
//   - A grid-stride loop runs iteration k of every thread before k+1, so that
//     memory is swept in order.
// What it does not cover (a sync point in a called function, a switch, a
// goto, a lambda; a value kept across one whose type it cannot name) is left
// to the fibers, with the reason.
#pragma once

#include <functional>
#include <string>

namespace clang {
class ASTContext;
class FunctionDecl;
class Rewriter;
}  // namespace clang

namespace hostrt::kc {

struct fission {
    std::string name;  // the function's name: hostrt_kc_blocks_<kernel>
    std::string text;  // its definition, to follow the kernel's; empty when not fissioned
    std::string why;   // why not, when the kernel reaches sync points
};

// Whether a call to this function (not a sync primitive) may reach a sync point.
using reaches_sync = std::function<bool(const clang::FunctionDecl*)>;

// The fissioned form of the kernel `def` (defined in the main file), or why not.
// `needed`: the kernel reaches sync points; otherwise it is fissioned only when it
// has a grid-stride loop to interleave.
fission fission_of(clang::ASTContext& ctx, clang::Rewriter& rw, const clang::FunctionDecl* def, bool needed,
                   const reaches_sync& reaches);

}  // namespace hostrt::kc
