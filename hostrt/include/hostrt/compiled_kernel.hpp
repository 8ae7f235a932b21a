// What hostrt_kc, the kernel compiler, writes a launch as:
//   kernel<<<grid, block, shared_bytes, stream>>>(args...)
// becomes
//   hostrt_kc_launch([](auto&... a) { kernel(a...); }, "kernel", hostrt::kc_sync::none,
//                    hostrt::chevron_config(grid, ...), args...)
// The kernel is called by name from the per-thread loop (inlined there), so
// its default arguments and template argument deduction work as at a CUDA
// launch; the name is the one fault reports give. A kernel that may reach a
// sync point runs whole blocks, ready for it, from its first launch.
#pragma once

#include <atomic>  // the block functions' signal fence
#include <tuple>
#include <type_traits>
#include <utility>

#include "hostrt/chevron_launch.hpp"
#include "hostrt/detail/fission.hpp"
#include "hostrt/device_clock.hpp"
#include "hostrt/launch.hpp"

namespace hostrt {

// What the kernel compiler's call graph says about a kernel's sync points
// (the codes of detail::sync_knowledge): reaches none, may reach one, or
// cannot tell (a call through a pointer or to a function defined elsewhere).
enum class kc_sync : unsigned char { unknown = 0, none = 1, may = 2 };

}  // namespace hostrt

namespace hostrt::detail {

// A launch's call with the kernel's name (run_launch reads `signature`) and
// what is known of its sync points before it first runs (`sync`).
template <typename Call>
struct named_call {
    Call call;
    const char* signature;
    kc_sync sync;
    const void* key;  // the kernel's address when the compiler could name it, else null
    template <typename... X>
    void operator()(X&... x) const {
        call(x...);
    }
};

// ... and the kernel's block function: rows(x0, x1, params...) runs threads
// x0..x1-1 of the current row (the row's threadIdx.y and .z and the block
// are set) as one loop over the kernel's body (run_threads calls it).
template <typename Call, typename Rows>
struct compiled_call : named_call<Call> {
    Rows rows;
};

// ... or the kernel's fissioned form: blocks.run(frame, params...) runs one
// whole block (detail/fission.hpp).
template <typename Call, typename Blocks>
struct fissioned_call : named_call<Call> {
    fission_blocks<Blocks> blocks;
};

// Block functions by kernel address, for launches through a kernel pointer
// (launch.hpp's registry): params points to the launch's std::tuple of the
// kernel's decayed parameter types.
template <typename Block, typename Tuple>
void erased_rows_of(unsigned x0, unsigned x1, const void* params) {
    std::apply([&](const auto&... p) { Block::run(x0, x1, p...); }, *static_cast<const Tuple*>(params));
}

// What the compiler writes after a block function, at namespace scope.
template <typename Block, typename... P>
bool register_block_function(void (*kernel)(P...)) {
    register_block_function(reinterpret_cast<const void*>(kernel), &erased_rows_of<Block, std::tuple<std::decay_t<P>...>>);
    return true;
}

}  // namespace hostrt::detail

// Like a CUDA launch, an expression of type void whose outcome is the calling
// thread's last error; checks as launch_kernel's. The parameters are copies
// of the arguments' decayed types, converted to the kernel's at each call.
template <typename Call, typename... A>
void hostrt_kc_launch(Call call, const char* name, hostrt::kc_sync sync, const hostrt::chevron_config& c, A&&... args) {
    hostrt::launch_call(hostrt::detail::named_call<Call>{call, name, sync, c.kernel}, c.grid, c.block, c.shared_bytes, c.stream,
                        std::forward<A>(args)...);
}

// A kernel with a block function (no sync point on any path).
template <typename Call, typename Rows, typename... A>
void hostrt_kc_launch(Call call, Rows rows, const char* name, hostrt::kc_sync sync, const hostrt::chevron_config& c,
                      A&&... args) {
    hostrt::launch_call(hostrt::detail::compiled_call<Call, Rows>{{call, name, sync, c.kernel}, rows}, c.grid, c.block,
                        c.shared_bytes, c.stream, std::forward<A>(args)...);
}

// A fissioned kernel (it reaches sync points, or has loops whose trip count
// depends on the thread): each block runs as loops over its threads.
template <typename Call, typename Blocks, typename... A>
void hostrt_kc_launch(Call call, hostrt::detail::fission_blocks<Blocks> blocks, const char* name, hostrt::kc_sync sync,
                      const hostrt::chevron_config& c, A&&... args) {
    hostrt::launch_call(hostrt::detail::fissioned_call<Call, Blocks>{{call, name, sync, c.kernel}, blocks}, c.grid, c.block,
                        c.shared_bytes, c.stream, std::forward<A>(args)...);
}
