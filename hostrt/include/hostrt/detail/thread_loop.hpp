// Block execution: how a chunk of a launch's flattened (block, thread) space
// runs on its worker. The per-thread loop (run_threads) runs the threads one
// after another; a block whose thread reaches a sync point goes onto fibers
// (src/exec/fibers.cpp). block_runner, at the end, is where a launch picks
// which way its chunks' blocks run.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "hostrt/detail/block_exec.hpp"
#include "hostrt/detail/fission.hpp"
#include "hostrt/detail/guard.hpp"
#include "hostrt/detail/team.hpp"
#include "hostrt/types.hpp"

namespace hostrt::detail {

template <typename Call, typename Params>
struct launch_ctx {
    Call call;
    const Params* params;
    dim3 grid, block;
    launch_sync* sync;
    bool whole_blocks;   // a chunk runs the blocks that start in it, wholly
    erased_blocks fission = nullptr;  // a fissioned kernel found by its address
};

inline uint3 unflatten(std::uint64_t i, dim3 d) {
    return uint3{unsigned(i % d.x), unsigned(i / d.x % d.y), unsigned(i / (std::uint64_t(d.x) * d.y))};
}

// Steps a 3-d index through d in x-fastest order; true when it wrapped.
inline bool advance(uint3& i, dim3 d) {
    if (++i.x < d.x) return false;
    i.x = 0;
    if (++i.y < d.y) return false;
    i.y = 0;
    if (++i.z < d.z) return false;
    i.z = 0;
    return true;
}

// A thread started on a fiber: what it calls, with this worker's parameters.
template <typename Call, typename Params>
struct fiber_start {
    const Call* call;
    Params* params;
    static void run(void* self, uint3 thread) {
        auto* s = static_cast<fiber_start*>(self);
        threadIdx = thread;
        std::apply(*s->call, *s->params);
    }
};

// ---- Compiled block functions (the kernel compiler, compiled_kernel.hpp) ----
// A call that carries its kernel's block function: call.rows(x0, x1,
// params...) runs threads x0..x1-1 of the current row as one loop.
template <typename Call, typename = void>
struct has_block_function : std::false_type {};
template <typename Call>
struct has_block_function<Call, std::void_t<decltype(std::declval<const Call&>().rows)>> : std::true_type {};

// Block functions by kernel address, for launches through a kernel pointer:
// rows(x0, x1, params) as above, `params` pointing to the launch's parameter
// tuple. Registered at static initialisation; null for a kernel without one.
using erased_rows = void (*)(unsigned x0, unsigned x1, const void* params);
void register_block_function(const void* kernel, erased_rows rows);
erased_rows registered_block_function(const void* kernel);

// The registered block function of a call through a kernel pointer (a call
// with a `kernel` member), else none.
template <typename Call, typename = void>
struct registered_rows {
    static erased_rows of(const Call&) { return nullptr; }
};
template <typename Call>
struct registered_rows<Call, std::void_t<decltype(std::declval<const Call&>().kernel)>> {
    static erased_rows of(const Call& c) { return registered_block_function(reinterpret_cast<const void*>(c.kernel)); }
};

inline std::uint64_t round_to_block(std::uint64_t i, std::uint64_t per_block) {
    return (i + per_block - 1) / per_block * per_block;
}

// Runs emulated threads [first, last) of the flattened (block, thread) space,
// in order, one row of consecutive threadIdx.x at a time: within a row only
// threadIdx.x changes, so that is all the inner loop writes.
//
// Fibers (Fibers == true): a thread that reaches a sync point takes the rest
// of its block onto fibers, and the loop goes on after that block. Without,
// for kernels that reached none so far, the inner loop has no check at all
// (the check costs a barrier-free store loop half its speed); a sync point
// reached anyway cannot be honoured and is reported (see run_launch).
template <typename Call, typename Params, bool Fibers>
void run_threads(void* vctx, std::uint64_t first, std::uint64_t last) {
    const auto* ctx = static_cast<const launch_ctx<Call, Params>*>(vctx);
    const dim3 g = ctx->grid, b = ctx->block;
    const std::uint64_t per_block = std::uint64_t(b.x) * b.y * b.z;
    if (ctx->whole_blocks) {
        first = round_to_block(first, per_block);
        last = round_to_block(last, per_block);
    }
    if (first >= last) return;
    gridDim = g;
    blockDim = b;
    Params params = *ctx->params;  // this worker's copy
    fiber_start<Call, Params> start{&ctx->call, &params};
    const erased_rows rows = Fibers ? nullptr : registered_rows<Call>::of(ctx->call);
    const chunk_scope scope(ctx->sync, &fiber_start<Call, Params>::run, &start, first, last, Fibers);
    // (64-bit divisions cost more than a small launch: skip them at the start)
    uint3 blk{0, 0, 0}, thr{0, 0, 0};
    if (first != 0) {
        blk = unflatten(first / per_block, g);
        thr = unflatten(first % per_block, b);
    }
    for (std::uint64_t t = first; t < last;) {
        // A fault stopped the launch. Checked once a row, so that the row's
        // loop stays free of branches and vectorizes as a plain loop would.
        if (launch_should_stop()) break;
        blockIdx = blk;
        threadIdx = thr;
        const std::uint64_t room = b.x - thr.x, left = last - t;
        const unsigned end = thr.x + unsigned(room < left ? room : left);
        bool went_to_fibers = false;
        if constexpr (!Fibers && has_block_function<Call>::value) {
            // A kernel compiled to a block function runs the row as one loop.
            std::apply([&](auto&... p) { ctx->call.rows(thr.x, end, p...); }, params);
        } else if (rows != nullptr) {
            rows(thr.x, end, &params);
        } else
        for (unsigned x = thr.x; x < end; ++x) {
            threadIdx.x = x;
            // The kernel takes its parameters by value: each thread sees fresh copies.
            std::apply(ctx->call, params);
            if constexpr (Fibers) {
                if (block_on_fibers) {
                    went_to_fibers = true;
                    break;
                }
            }
        }
        if (went_to_fibers) {
            t = finish_block();
            blk = unflatten(t / per_block, g);
            thr = uint3{0, 0, 0};
            continue;
        }
        t += end - thr.x;
        thr.x = b.x - 1;  // the row is done: step to the next one
        if (advance(thr, b)) advance(blk, g);
    }
    threadIdx = uint3{0, 0, 0};
    blockIdx = uint3{0, 0, 0};
}

// ---- Fissioned kernels (the kernel compiler's loop fission, fission.hpp) ----
// A call that carries its kernel's fissioned form: call.blocks.run(frame,
// params...) runs the block blockIdx names, wholly.
template <typename Call, typename = void>
struct has_fission : std::false_type {};
template <typename Call>
struct has_fission<Call, std::void_t<decltype(std::declval<const Call&>().blocks)>> : std::true_type {};

// Runs the whole blocks that start in [first, last), one call each.
template <typename Call, typename Params>
void run_fissioned(void* vctx, std::uint64_t first, std::uint64_t last) {
    const auto* ctx = static_cast<const launch_ctx<Call, Params>*>(vctx);
    const dim3 g = ctx->grid, b = ctx->block;
    const std::uint64_t per_block = std::uint64_t(b.x) * b.y * b.z;
    first = round_to_block(first, per_block) / per_block;
    last = round_to_block(last, per_block) / per_block;
    if (first >= last) return;
    gridDim = g;
    blockDim = b;
    Params params = *ctx->params;  // this worker's copy
    fiber_start<Call, Params> start{&ctx->call, &params};
    const chunk_scope scope(ctx->sync, &fiber_start<Call, Params>::run, &start, first * per_block, last * per_block, false);
    fission_frame frame{unsigned(per_block)};
    struct running {  // (a fault's jump skips this: reset_worker_fission)
        running() { block_in_fission = true; }
        ~running() { block_in_fission = false; }
    } const in_block;
    uint3 blk = first != 0 ? unflatten(first, g) : uint3{0, 0, 0};
    for (std::uint64_t i = first; i < last; ++i, advance(blk, g)) {
        if (launch_should_stop()) break;
        blockIdx = blk;
        threadIdx = uint3{0, 0, 0};
        if constexpr (has_fission<Call>::value) {
            std::apply([&](auto&... p) { ctx->call.blocks.run(frame, p...); }, params);
        } else {
            ctx->fission(frame, &params);
        }
    }
    threadIdx = uint3{0, 0, 0};
    blockIdx = uint3{0, 0, 0};
}

// The fissioned form registered for a launch through a kernel pointer or a
// launch that names its kernel's address, if any.
template <typename Call>
erased_blocks fission_for(const Call& call, const void* kernel) {
    if constexpr (has_fission<Call>::value) return nullptr;
    if (kernel == nullptr) return nullptr;
    return registered_fission(kernel);
}

// ---- The seam: how a chunk's blocks run ----
//
// Every launch gets the body that runs its chunks here and nowhere else; the
// launch (run_launch) only says what it knows of the kernel's sync points.
// A way of running blocks is a chunk_body over launch_ctx<Call, Params>: it
// runs threads [first, last) of the flattened (block, thread) space (whole
// blocks when ctx->whole_blocks), sets gridDim, blockDim, blockIdx and
// threadIdx as it goes, opens a chunk_scope for the chunk, checks
// launch_should_stop() at least once a block, and leaves the indices zero.
//
// Today there are two:
//   thread_loop  run_threads<..., false>: one thread after another, no check
//                after each; a sync point met is reported, not honoured;
//   fibers       run_threads<..., true>: the same loop, and a block whose
//                thread reaches a sync point finishes on fibers.
// A third, a compiled block function that runs threads [t0, t1) of one block
// as plain loops, plugs in beside them: a value of block_way, a chunk body
// that walks the chunk's blocks and calls the function on each block's part
// (its own loops honour the barriers, so no fibers), a case in block_runner,
// and in choose_block_way a test of whether Call brings such a function.
enum class block_way : unsigned char { thread_loop, fibers, fission };

// known: the kernel's sync_knowledge (0 not known, 1 reached no sync point,
// 2 reached one); per_block: threads per block.
// fissioned: the kernel compiler wrote the kernel as whole-block loops.
template <typename Call>
block_way choose_block_way(unsigned char known, std::uint64_t per_block, bool fissioned = false) {
    if (fissioned) return block_way::fission;
    // Blocks of one thread never wait for another thread: no fibers needed.
    return known != 1 && per_block > 1 ? block_way::fibers : block_way::thread_loop;
}

template <typename Call, typename Params>
chunk_body block_runner(block_way way) {
    switch (way) {
        case block_way::fibers: return &run_threads<Call, Params, true>;
        case block_way::fission: return &run_fissioned<Call, Params>;
        case block_way::thread_loop: break;
    }
    return &run_threads<Call, Params, false>;
}

}  // namespace hostrt::detail
