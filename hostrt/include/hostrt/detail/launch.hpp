// The machinery of hostrt's kernel launch (the face is hostrt/launch.hpp).
// A launch runs these steps, in this order:
//   1. package and validate: launch_with, launch_params (here), the
//      configuration by check_launch_config (src/launch/validate.cpp);
//   2. run_launch (here) picks how blocks run (the seam at the end of
//      thread_loop.hpp) and starts a guarded run (detail/guard.hpp,
//      src/launch/guarded_run.cpp);
//   3. the team cuts the grid into chunks for its workers
//      (detail/team.hpp, src/launch/team.cpp);
//   4. each chunk runs armed against faults (src/launch/chunk_guard.cpp);
//   5. the chunk's per-thread loop (run_threads, thread_loop.hpp) opens the
//      chunk on its worker (src/exec/worker.cpp) and runs the threads; a
//      block that reaches a sync point (src/exec/sync_points.cpp) goes on
//      fibers (src/exec/fibers.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "hostrt/controls.hpp"
#include "hostrt/detail/block_exec.hpp"
#include "hostrt/detail/graph_hooks.hpp"
#include "hostrt/detail/guard.hpp"
#include "hostrt/detail/runtime.hpp"
#include "hostrt/detail/thread_loop.hpp"
#include "hostrt/types.hpp"

namespace hostrt::detail {

cudaError_t check_launch_config(dim3 grid, dim3 block);
// cudaErrorCooperativeLaunchTooLarge when the grid's blocks cannot all be
// live at once on `device`.
cudaError_t check_cooperative_grid(dim3 grid, int device);

// The largest dynamic shared memory a launch of `kernel` may use: CUDA's
// 48 KiB, or what cudaFuncSetAttribute raised it to (a null or unknown kernel
// keeps 48 KiB). src/function/kernels.cpp.
std::size_t dynamic_shared_limit(const void* kernel);

template <typename P>
bool pointer_arg_ok(const P& p, int device) {
    // A function pointer (a kernel's callback parameter) is code, not memory.
    if constexpr (std::is_pointer_v<P> && !std::is_function_v<std::remove_pointer_t<P>>) {
        // One past the end is a valid end pointer; pointers inside struct
        // arguments are not looked at (their accesses are guarded).
        return p == nullptr || is_device_pointer(static_cast<const void*>(p), device);
    } else {
        return true;
    }
}

// How a launch calls its kernel: through a compile-time constant (inlined
// into the per-thread loop) or through a pointer known only at run time.
template <auto Kernel>
struct fixed_kernel {
    // The kernel's address: its attributes and its fissioned form are kept under it.
    const void* key = reinterpret_cast<const void*>(Kernel);
    template <typename... X>
    void operator()(X&... x) const {
        Kernel(x...);
    }
};
template <typename... P>
struct pointer_kernel {
    void (*kernel)(P...);
    template <typename... X>
    void operator()(X&... x) const {
        kernel(x...);
    }
};

template <typename F>
const void* kernel_address(F* f) {
    return reinterpret_cast<const void*>(f);
}

// A launch's configuration beyond its arguments.
struct launch_config {
    dim3 grid, block;
    std::size_t shared_bytes;
    cudaStream_t stream;
    bool cooperative = false;  // every block live at once, so that the grid can sync
};

// Which knowledge about barriers a launch consults: a kernel named at
// compile time keeps its own; a pointer is looked up.
template <typename Call>
inline sync_knowledge call_knowledge{0};

template <typename Call>
sync_knowledge& knowledge_of(const Call&, const void* kernel) {
    return kernel ? kernel_knowledge(kernel) : call_knowledge<Call>;
}

// The steps, each defined below in the order they run.
template <typename Params, typename Call, typename... A>
cudaError_t launch_params(Call call, const launch_config& cfg, const void* kernel, A&&... args);
template <typename Call, typename Params>
cudaError_t run_launch(Call call, const Params& params, const launch_config& cfg, const void* kernel, int device);

// Packages a launch of a kernel with parameters P: the parameters are the
// decayed types of the kernel's.
template <typename Call, typename... P, typename... A>
cudaError_t launch_with(Call call, void (*kernel)(P...), const launch_config& cfg, const void* key, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "kernel argument count mismatch");
    register_kernel(kernel);  // the calls by address may name this kernel (kernel_registry.hpp)
    return launch_params<std::tuple<std::decay_t<P>...>>(call, cfg, key, std::forward<A>(args)...);
}

// The kernel's address a call carries (the kernel compiler's launches of one
// plain function), for its attributes; null for others.
template <typename Call, typename = void>
struct call_key {
    static const void* of(const Call&) { return nullptr; }
};
template <typename Call>
struct call_key<Call, std::void_t<decltype(std::declval<const Call&>().key)>> {
    static const void* of(const Call& c) { return c.key; }
};

// Validates and runs a launch whose parameters have the types of Params.
template <typename Params, typename Call, typename... A>
cudaError_t launch_params(Call call, const launch_config& cfg, const void* kernel, A&&... args) {
    cudaError_t err = check_launch_config(cfg.grid, cfg.block);
    if (err != cudaSuccess) return set_error(err);
    const int device = current_device_checked(&err);
    if (err != cudaSuccess) return set_error(err);
    if (cfg.shared_bytes > max_dynamic_shared_bytes &&
        cfg.shared_bytes > dynamic_shared_limit(kernel ? kernel : call_key<Call>::of(call)))
        return set_error(cudaErrorInvalidValue);
    if (cfg.stream != nullptr && (err = check_stream(cfg.stream)) != cudaSuccess) return set_error(err);
    if (cfg.cooperative && (err = check_cooperative_grid(cfg.grid, device)) != cudaSuccess) return set_error(err);
    // From a kernel whose block runs on fibers (or as fissioned loops), a
    // launch would overwrite that block's state.
    if (block_on_fibers || block_in_fission) return set_error(cudaErrorNotSupported);
    // Graphs: on a capturing stream the launch is recorded, not run.
    if (capture_active(cfg.stream))
        return capture_launch(cfg, kernel,
                              std::make_unique<bound_args<Call, Params>>(call, kernel, Params(std::forward<A>(args)...)));
    const Params params(std::forward<A>(args)...);
    const bool ok = std::apply([device](const auto&... p) { return (pointer_arg_ok(p, device) && ...); }, params);
    if (!ok) {
        raise_kernel_error(cudaErrorIllegalAddress);
        return cudaErrorIllegalAddress;
    }
    return run_launch(call, params, cfg, kernel, device);
}

// What names the kernel in a fault report: the call's own name if it has
// one (the kernel compiler's launches), else the compiler's text for Call.
template <typename Call, typename = void>
struct signature_of {
    static const char* get(const Call&) { return call_signature<Call>(); }
};
template <typename Call>
struct signature_of<Call, std::void_t<decltype(std::declval<const Call&>().signature)>> {
    static const char* get(const Call& c) { return c.signature; }
};

// A call that knows from the call graph whether its kernel reaches sync
// points (the kernel compiler's launches) says so before the first launch,
// so that kernel runs ready for them from its first launch.
template <typename Call, typename = void>
struct static_sync {
    static void apply(const Call&, sync_knowledge&) {}
};
template <typename Call>
struct static_sync<Call, std::void_t<decltype(std::declval<const Call&>().sync)>> {
    static void apply(const Call& c, sync_knowledge& known) {
        unsigned char unknown = 0;
        if (c.sync != decltype(c.sync){} && known.load(std::memory_order_relaxed) == 0)
            known.compare_exchange_strong(unknown, static_cast<unsigned char>(c.sync), std::memory_order_relaxed);
    }
};

// Runs the validated launch. Blocks of a kernel known to reach barriers run
// wholly on one worker; others are cut into chunks of threads. A kernel's
// first launch runs whole blocks that may go onto fibers, and so learns which.
// Every part runs guarded (detail/guard.hpp): a fault stops the launch with the
// device's sticky cudaErrorIllegalAddress, a failed assert() with
// cudaErrorAssert, which is returned.
template <typename Call, typename Params>
cudaError_t run_launch(Call call, const Params& params, const launch_config& cfg, const void* kernel, int device) {
    launch_sync sync;
    sync.shared_bytes = cfg.shared_bytes;
    launch_ctx<Call, Params> ctx{call, &params, cfg.grid, cfg.block, &sync, false};
    const std::uint64_t per_block = std::uint64_t(cfg.block.x) * cfg.block.y * cfg.block.z;
    const std::uint64_t total = std::uint64_t(cfg.grid.x) * cfg.grid.y * cfg.grid.z * per_block;
    sync_knowledge& known = knowledge_of(call, kernel);
    static_sync<Call>::apply(call, known);
    const unsigned char k = known.load(std::memory_order_relaxed);
    // Until a launch has shown whether the kernel reaches sync points (its
    // first, in every block), blocks run whole and may go onto fibers, so
    // that a barrier met in any block is honoured.
    // A cooperative launch runs each block on a worker of its own (its grid
    // sync waits for all of them), wholly, on fibers.
    // A fissioned kernel (the kernel compiler's) runs whole blocks as loops,
    // except in a cooperative launch, whose grid sync needs fibers.
    // (A launch by name of a kernel known to be barrier-free skips the lookup.)
    if (!cfg.cooperative && (kernel != nullptr || k != 1))
        ctx.fission = fission_for(call, kernel ? kernel : call_key<Call>::of(call));
    const bool fissioned = !cfg.cooperative && (has_fission<Call>::value || ctx.fission != nullptr);
    ctx.whole_blocks = k != 1 || cfg.cooperative || fissioned;
    // How the blocks run is block execution's choice (the seam, thread_loop.hpp).
    const chunk_body body =
        block_runner<Call, Params>(choose_block_way<Call>(cfg.cooperative ? 0 : k, per_block, fissioned));
    const std::uint64_t coop_blocks = cfg.cooperative ? total / per_block : 0;
    const cudaError_t e = run_guarded(signature_of<Call>::get(call), kernel, device, total, body, &ctx, coop_blocks);
    if (e != cudaSuccess) return e;
    // (A fissioned kernel is remembered as one that runs whole blocks, so
    // that its next launches look for its fissioned form again.)
    if (sync.reached.load(std::memory_order_relaxed) || fissioned) {
        known.store(2, std::memory_order_relaxed);
    } else if (k == 0 && per_block > 1) {
        known.store(1, std::memory_order_relaxed);
    }
    // A sync point met where it could not be honoured (in a block whose
    // threads were split between workers, or run without fibers, because the
    // kernel reached none in earlier blocks or launches) joined only part of
    // the block: the results cannot be trusted.
    if (sync.split.load(std::memory_order_relaxed)) raise_kernel_error(cudaErrorLaunchFailure);
    return cudaSuccess;
}

}  // namespace hostrt::detail
