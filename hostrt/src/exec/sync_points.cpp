// The sync points of a block: the barrier and the warp functions (what they
// wait for, and what each lane gets), dynamic shared memory, and what hostrt
// learns about a kernel's sync points from launch to launch. A sync point
// that must wait takes its block onto fibers (fibers.hpp) and waits there.
#include "exec/fibers.hpp"
#include "hostrt/detail/warp_rules.hpp"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace hostrt::internal {
namespace {

// ---- warp semantics (the rules: detail/warp_rules.hpp) ----

unsigned shuffle_source(const lane_op& o, unsigned lane) { return detail::shuffle_source(o.op, o.arg, o.width, lane); }
using detail::combine;
using detail::is_reduction;
using detail::is_shuffle;

// What a warp function computes over the lanes of `group` (all arrived),
// once per completion: the ballot and the reduction of `op`.
struct warp_totals {
    std::uint32_t ballot = 0;
    std::uint64_t reduced = 0;
};

warp_totals totals(const warp_state& ws, std::uint32_t group, warp_op op) {
    warp_totals t;
    bool first = true;
    for (std::uint32_t g = group; g; g &= g - 1) {
        const unsigned l = unsigned(__builtin_ctz(g));
        if (ws.lane[l].in & 1) t.ballot |= 1u << l;
        if (is_reduction(op)) t.reduced = first ? ws.lane[l].in : combine(op, t.reduced, ws.lane[l].in);
        first = false;
    }
    return t;
}

// One lane's result, given the totals of its own function over the group.
std::uint64_t lane_result(const warp_state& ws, std::uint32_t group, unsigned lane, const warp_totals& t) {
    const lane_op& o = ws.lane[lane];
    if (is_shuffle(o.op)) {
        const unsigned src = shuffle_source(o, lane);
        return src < 32 && (group >> src & 1) ? ws.lane[src].in : o.in;
    }
    if (is_reduction(o.op)) return t.reduced;
    std::uint32_t same = 0;
    if (o.op == warp_op::match_any || o.op == warp_op::match_all)
        for (std::uint32_t g = group; g; g &= g - 1)
            if (ws.lane[__builtin_ctz(g)].in == o.in) same |= 1u << __builtin_ctz(g);
    switch (o.op) {
        case warp_op::ballot: return t.ballot;
        case warp_op::any: return t.ballot != 0;
        case warp_op::all: return t.ballot == group;
        case warp_op::match_any: return same;
        case warp_op::match_all: return same == group ? (std::uint64_t(1) << 32) | group : 0;
        case warp_op::active: return group;
        default: return 0;  // sync
    }
}

void complete_warp(worker& w, unsigned wi, std::uint32_t group) {
    warp_state& ws = w.warps[wi];
    // Lanes of one group normally call the same function; one that does not
    // (undefined on a GPU) gets its own function's result over the group.
    const warp_op op0 = ws.lane[__builtin_ctz(group)].op;
    const warp_totals t0 = totals(ws, group, op0);
    for (std::uint32_t g = group; g; g &= g - 1) {
        const unsigned l = unsigned(__builtin_ctz(g));
        const warp_op op = ws.lane[l].op;
        ws.lane[l].out = lane_result(ws, group, l, op == op0 ? t0 : totals(ws, group, op));
    }
    ws.arrived &= ~group;
    for (std::uint32_t g = group; g; g &= g - 1) push(w, wi * 32 + unsigned(__builtin_ctz(g)));
}

// Completes the warp function of the lanes named by `mask` once they all arrived.
bool try_complete_warp(worker& w, unsigned wi, std::uint32_t mask) {
    warp_state& ws = w.warps[wi];
    const std::uint32_t group = mask & ~ws.gone;
    if (group == 0 || (group & ~ws.arrived) != 0) return false;
    complete_warp(w, wi, group);
    return true;
}

// ---- a sync point met before the block went to fibers ----

// The calling thread's block before it went to fibers: where it starts in the
// flattened index space and whether this chunk holds all of it.
struct block_place {
    std::uint64_t start;
    unsigned n, me;
    bool whole;
};

block_place place_of_caller(const worker& w) {
    const unsigned n = blockDim.x * blockDim.y * blockDim.z;
    const std::uint64_t start = std::uint64_t(linear(blockIdx, gridDim)) * n;
    return {start, n, linear(threadIdx, blockDim), start >= w.chunk.first && start + n <= w.chunk.last};
}

// Lanes of the caller's warp that may still arrive, before the block went to
// fibers: earlier threads have exited, later ones have not started.
std::uint32_t inline_live_lanes(const block_place& p) {
    const unsigned warp_end = (p.me | 31) + 1, hi = warp_end < p.n ? warp_end : p.n;
    std::uint32_t lanes = 0;
    for (unsigned t = p.me; t < hi; ++t) lanes |= bit(t);
    return lanes;
}

// A sync point in a chunk that runs without fibers: the caller goes on
// alone; the launch reports it and the kernel's next launches use fibers.
unsigned sync_not_honoured(worker& w, unsigned result) {
    w.chunk.sync->split.store(true, std::memory_order_relaxed);
    w.chunk.sync->reached.store(true, std::memory_order_relaxed);
    return result;
}

}  // namespace

// ---- completing sync points ----

void complete_barrier(worker& w) {
    w.last_arrived = w.bar_arrived;
    w.last_true = w.bar_true;
    w.bar_arrived = w.bar_true = 0;
    for (unsigned t = w.main_tid; t < w.hi; ++t)
        if (w.state[t] == tstate::at_barrier) push(w, t);
}

// The group barrier of the group starting at `first`: complete once every
// thread of it on this worker that has not exited waits there.
bool try_complete_group(worker& w, unsigned first) {
    const unsigned n = w.group_size[first], end = first + n < w.hi ? first + n : w.hi;
    unsigned waiting = 0;
    for (unsigned t = first > w.main_tid ? first : w.main_tid; t < end; ++t) {
        if (w.state[t] == tstate::done) continue;
        if (w.state[t] != tstate::at_group || w.group_first[t] != first) return false;
        ++waiting;
    }
    if (waiting == 0) return false;
    for (unsigned t = first > w.main_tid ? first : w.main_tid; t < end; ++t)
        if (w.state[t] == tstate::at_group) push(w, t);
    w.groups_waiting -= waiting;
    return true;
}

void recheck_groups(worker& w) {
    for (unsigned t = w.main_tid; t < w.hi && w.groups_waiting > 0; ++t)
        if (w.state[t] == tstate::at_group) try_complete_group(w, w.group_first[t]);
}

// A lane left: sync points that waited only for it may now be complete.
void recheck_warp(worker& w, unsigned wi) {
    warp_state& ws = w.warps[wi];
    for (unsigned l = 0; l < 32 && ws.arrived; ++l)
        if (ws.arrived >> l & 1) try_complete_warp(w, wi, ws.lane[l].mask);
}

// No thread can run but some wait: their sync points can never complete
// (threads wait at different ones). Release them all rather than hang.
// Warp functions go first, over the lanes that came: the others are at a
// barrier (not taking part), which may then complete as usual.
__attribute__((noinline)) void force_release(worker& w) {
    bool released = false;
    for (unsigned wi = 0; wi < max_warps; ++wi) {
        if (w.warps[wi].arrived) {
            complete_warp(w, wi, w.warps[wi].arrived);
            released = true;
        }
    }
    if (!released && w.groups_waiting > 0) {
        for (unsigned t = w.main_tid; t < w.hi; ++t)
            if (w.state[t] == tstate::at_group) push(w, t);
        w.groups_waiting = 0;
        released = true;
    }
    if (!released && w.bar_arrived > 0) complete_barrier(w);
}

// ---- dynamic shared memory ----

void* reserve_dynamic_shared(worker& w, std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // 16 bytes of slack: the storage is aligned by hand for any element type.
    if (w.dyn.size() < bytes + 16) w.dyn.resize(bytes + 16);
    const auto p = reinterpret_cast<std::uintptr_t>(w.dyn.data());
    return reinterpret_cast<void*>((p + 15) & ~std::uintptr_t(15));
}

}  // namespace hostrt::internal

namespace hostrt::detail {

using namespace hostrt::internal;

unsigned block_barrier(int predicate, unsigned* arrived) {
    worker& w = W();
    const unsigned yes = predicate != 0;
    if (arrived) *arrived = 1;
    if (!w.have_chunk) return yes;  // outside a launch: a block of one thread
    if (!w.active) {
        const block_place p = place_of_caller(w);
        if (p.whole && p.me + 1 == p.n) return yes;  // the last thread, the others exited: nobody to wait for
        if (!w.chunk.fibers) return sync_not_honoured(w, yes);
        activate(w);
    }
    const unsigned me = w.current;
    w.state[me] = tstate::at_barrier;
    ++w.bar_arrived;
    w.bar_true += yes;
    if (w.bar_arrived == w.live) complete_barrier(w);
    wait_turn(w, me);
    if (arrived) *arrived = w.last_arrived;
    return w.last_true;
}

std::uint64_t warp_exchange(warp_op op, unsigned mask, std::uint64_t value, int arg, int width) {
    worker& w = W();
    const unsigned me = w.active ? w.current : linear(threadIdx, blockDim);
    const unsigned lane = me & 31;
    mask |= bit(me);
    if (!w.active) {
        // Alone among the lanes that can still arrive: no need for fibers.
        const block_place p = w.have_chunk ? place_of_caller(w) : block_place{0, 1, me, true};
        const bool alone_in_mask = p.whole && (mask & inline_live_lanes(p)) == bit(me);
        if (alone_in_mask || !w.chunk.fibers) {
            if (!alone_in_mask) sync_not_honoured(w, 0);
            warp_state alone{};
            alone.lane[lane] = lane_op{value, 0, mask, arg, width, op};
            return lane_result(alone, bit(me), lane, totals(alone, bit(me), op));
        }
        activate(w);
    }
    const unsigned wi = warp_of(me);
    warp_state& ws = w.warps[wi];
    ws.lane[lane] = lane_op{value, 0, mask, arg, width, op};
    ws.arrived |= bit(me);
    w.state[me] = tstate::at_warp;
    try_complete_warp(w, wi, mask);
    wait_turn(w, me);
    return w.warps[wi].lane[lane].out;
}

void group_barrier(unsigned first, unsigned count) {
    worker& w = W();
    if (!w.have_chunk || count <= 1) return;
    if (!w.active) {
        const block_place p = place_of_caller(w);
        const unsigned end = first + count < p.n ? first + count : p.n;
        if (p.whole && p.me + 1 == end) return;  // the group's last thread, the others exited
        if (!w.chunk.fibers) {
            sync_not_honoured(w, 0);
            return;
        }
        activate(w);
    }
    const unsigned me = w.current;
    w.state[me] = tstate::at_group;
    w.group_first[me] = first;
    w.group_size[first] = count;
    ++w.groups_waiting;
    try_complete_group(w, first);
    wait_turn(w, me);
}

void* dynamic_shared_memory() { return W().dyn_ptr; }

sync_knowledge& kernel_knowledge(const void* kernel) {
    static std::mutex m;
    static std::unordered_map<const void*, sync_knowledge> known;
    std::lock_guard<std::mutex> lock(m);
    return known[kernel];  // nodes never move: the reference stays valid
}

}  // namespace hostrt::detail
