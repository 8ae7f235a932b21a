// What the kernel compiler's fissioned kernels call (hostrt_kc's loop fission).
// A kernel that reaches sync points is written as a function that runs one
// whole block: its body cut at each sync point into regions, each region a
// loop over the block's threads (or over one warp's lanes), so that a barrier
// is simply the end of one loop and the start of the next. What a thread keeps
// across a sync point lives in per-thread slots of the block's frame; a warp
// function's operands are deposited in slots in one region and read by the
// other lanes in the next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "hostrt/atomics.hpp"
#include "hostrt/detail/sync_points.hpp"
#include "hostrt/detail/warp_rules.hpp"
#include "hostrt/types.hpp"

// On a fissioned kernel's function: its thread loops are the kernel's hot
// loops, and vectorising them is what fission is for, so an optimised GCC
// build compiles them at -O3 (tiled matmul 1.9x -> 1.5x the OpenMP loop, tree
// sum 1.4x -> 1.0x). Debug, size and sanitizer builds keep their own level.
#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__) && !defined(__OPTIMIZE_SIZE__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define HOSTRT_FISSIONED __attribute__((optimize("O3")))
#else
#define HOSTRT_FISSIONED
#endif

namespace hostrt::detail {

// Per-thread storage of one chunk's blocks, from the worker's arena (handed
// back when the frame goes; a launch from inside a kernel takes its own part
// above). A slot is numbered by the compiler and holds one T per thread of
// the block; it keeps its place for the whole chunk, so a block reuses the
// slots of the one before.
class fission_frame {
   public:
    static constexpr unsigned max_slots = 64;  // the compiler falls back beyond

    explicit fission_frame(unsigned threads);
    ~fission_frame();
    fission_frame(const fission_frame&) = delete;
    fission_frame& operator=(const fission_frame&) = delete;

    template <typename T>
    T* slot(unsigned k) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                      "a value kept across a sync point must be trivially copyable");
        if (slots_[k] == nullptr) slots_[k] = take(sizeof(T) * threads_, alignof(T));
        return static_cast<T*>(slots_[k]);
    }
    unsigned threads() const { return threads_; }

   private:
    void* take(std::size_t bytes, std::size_t align);
    unsigned threads_;
    std::size_t chunk_, offset_;  // where the arena stood when the frame began
    void* slots_[max_slots] = {};
};

// True on a worker while it runs a fissioned block: a launch from inside a
// kernel is refused there, as from a block on fibers.
inline thread_local bool block_in_fission = false;

// After a fault abandoned a fissioned block: its frame's storage and flag.
void reset_worker_fission();

// What threadIdx holds in a fissioned loop that keeps no thread index.
constexpr uint3 unknown_thread{~0u, ~0u, ~0u};

// The thread index of linear thread t of a block of shape d.
inline uint3 thread_of(unsigned t, const dim3& d) {
    if (d.y == 1 && d.z == 1) return uint3{t, 0, 0};
    return uint3{t % d.x, t / d.x % d.y, t / (d.x * d.y)};
}

// A value stored into its slot (arrays too).
template <typename T>
void fission_store(T& slot, const T& value) {
    std::memcpy(static_cast<void*>(&slot), static_cast<const void*>(&value), sizeof(T));
}

// Iteration k's index of `for (T i = first; ...; i += stride)`: what k
// additions of the stride give in T (wrapping as T's conversions do).
template <typename T, typename F, typename S>
T stride_index(const F& first, unsigned long long k, const S& stride) {
    using W = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;
    return T(W(W(T(first)) + W(k) * W(stride)));
}

// ---- block-wide ----

// How many live threads passed a nonzero predicate, and how many are live.
template <typename Live, typename P>
unsigned fission_count(const Live& live, unsigned n, const P* pred) {
    unsigned c = 0;
    for (unsigned u = 0; u < n; ++u) c += live(u) && pred[u] != 0;
    return c;
}
template <typename Live>
unsigned fission_live(const Live& live, unsigned n) {
    unsigned c = 0;
    for (unsigned u = 0; u < n; ++u) c += live(u) ? 1u : 0u;
    return c;
}

// A __syncthreads() inside a branch or loop on the thread, reached by only
// some of the block's live threads: undefined in CUDA (a GPU may hang or go
// on); here those threads go on together. Said once per place, on stderr.
void report_partial_barrier(const char* where, unsigned reached, unsigned live, const uint3& block);
template <typename In, typename Alive>
void fission_check_barrier(const In& in, const Alive& alive, unsigned n, const char* where, std::atomic<bool>& said) {
    if (said.load(std::memory_order_relaxed)) return;
    const unsigned reached = fission_live(in, n), live = fission_live(alive, n);
    if (reached == 0 || reached == live || said.exchange(true)) return;
    report_partial_barrier(where, reached, live, blockIdx);
}

// ---- warp functions, as warp.hpp defines them, over deposited operands ----
// Each is called by lane t (linear thread index) of a block of n threads;
// live(u) says whether thread u reached this warp function with it. Reading
// a lane outside the mask, missing or not live gives the reader its own value.
namespace fission {

template <typename T>
T value_at(T* slot, unsigned t) {  // an operand each lane deposited
    return slot[t];
}
template <typename T>
T value_at(T v, unsigned) {
    return v;
}

// The lanes of t's warp that take part: named in t's mask, present, live.
template <typename Live>
std::uint32_t group(const Live& live, unsigned t, unsigned n, unsigned mask) {
    const unsigned base = t & ~31u;
    std::uint32_t g = 0;
    for (unsigned l = 0; l < 32; ++l)
        if ((mask >> l & 1) && base + l < n && live(base + l)) g |= 1u << l;
    return g;
}

template <typename Live, typename T>
T shuffle(const Live& live, unsigned t, unsigned n, warp_op op, unsigned mask, const T* var, int arg, int width) {
    const unsigned lane = t & 31, src = shuffle_source(op, arg, width, lane), u = (t - lane) + src;
    return src < 32 && (mask >> src & 1) && u < n && live(u) ? var[u] : var[t];
}

template <typename Live, typename M, typename T, typename L, typename W = int>
T shfl(const Live& live, unsigned t, unsigned n, M mask, const T* var, L src, W width = 32) {
    return shuffle(live, t, n, warp_op::shfl_idx, unsigned(value_at(mask, t)), var, int(value_at(src, t)),
                   int(value_at(width, t)));
}
template <typename Live, typename M, typename T, typename D, typename W = int>
T shfl_up(const Live& live, unsigned t, unsigned n, M mask, const T* var, D delta, W width = 32) {
    const unsigned d = unsigned(value_at(delta, t));
    return shuffle(live, t, n, warp_op::shfl_up, unsigned(value_at(mask, t)), var, int(d < 64 ? d : 64),
                   int(value_at(width, t)));
}
template <typename Live, typename M, typename T, typename D, typename W = int>
T shfl_down(const Live& live, unsigned t, unsigned n, M mask, const T* var, D delta, W width = 32) {
    const unsigned d = unsigned(value_at(delta, t));
    return shuffle(live, t, n, warp_op::shfl_down, unsigned(value_at(mask, t)), var, int(d < 64 ? d : 64),
                   int(value_at(width, t)));
}
template <typename Live, typename M, typename T, typename X, typename W = int>
T shfl_xor(const Live& live, unsigned t, unsigned n, M mask, const T* var, X lane_mask, W width = 32) {
    return shuffle(live, t, n, warp_op::shfl_xor, unsigned(value_at(mask, t)), var, int(value_at(lane_mask, t)),
                   int(value_at(width, t)));
}

// The lanes of t's group (as lane bits) whose thread passes test(u).
template <typename Live, typename M, typename Test>
unsigned lanes_where(const Live& live, unsigned t, unsigned n, M mask, const Test& test) {
    const std::uint32_t g = group(live, t, n, unsigned(value_at(mask, t)));
    const unsigned base = t & ~31u;
    unsigned b = 0;
    for (std::uint32_t r = g; r; r &= r - 1)
        if (test(base + unsigned(__builtin_ctz(r)))) b |= 1u << __builtin_ctz(r);
    return b;
}

template <typename Live, typename M, typename P>
unsigned ballot(const Live& live, unsigned t, unsigned n, M mask, const P* pred) {
    return lanes_where(live, t, n, mask, [&](unsigned u) { return pred[u] != 0; });
}
template <typename Live, typename M, typename P>
int any(const Live& live, unsigned t, unsigned n, M mask, const P* pred) {
    return ballot(live, t, n, mask, pred) != 0;
}
template <typename Live, typename M, typename P>
int all(const Live& live, unsigned t, unsigned n, M mask, const P* pred) {
    return ballot(live, t, n, mask, pred) == group(live, t, n, unsigned(value_at(mask, t)));
}

template <typename Live>
unsigned activemask(const Live& live, unsigned t, unsigned n) {
    return group(live, t, n, 0xffffffffu);
}

// __reduce_*_sync: min and max compare as the operand's signedness says.
template <typename Live, typename M, typename T>
T reduce(const Live& live, unsigned t, unsigned n, warp_op op, M mask, const T* value) {
    const std::uint32_t g = group(live, t, n, unsigned(value_at(mask, t)));
    const unsigned base = t & ~31u;
    std::uint64_t r = 0;
    bool first = true;
    for (std::uint32_t left = g; left; left &= left - 1) {
        const std::uint64_t v = std::uint32_t(value[base + unsigned(__builtin_ctz(left))]);
        r = first ? v : combine(op, r, v);
        first = false;
    }
    return g == 0 ? value[t] : T(std::uint32_t(r));
}
template <typename Live, typename M, typename T>
T reduce_add(const Live& live, unsigned t, unsigned n, M mask, const T* v) {
    return reduce(live, t, n, warp_op::add, mask, v);
}
template <typename Live, typename M, typename T>
T reduce_min(const Live& live, unsigned t, unsigned n, M mask, const T* v) {
    return reduce(live, t, n, std::is_signed_v<T> ? warp_op::min_s : warp_op::min_u, mask, v);
}
template <typename Live, typename M, typename T>
T reduce_max(const Live& live, unsigned t, unsigned n, M mask, const T* v) {
    return reduce(live, t, n, std::is_signed_v<T> ? warp_op::max_s : warp_op::max_u, mask, v);
}
template <typename Live, typename M, typename T>
T reduce_and(const Live& live, unsigned t, unsigned n, M mask, const T* v) {
    return reduce(live, t, n, warp_op::bit_and, mask, v);
}
template <typename Live, typename M, typename T>
T reduce_or(const Live& live, unsigned t, unsigned n, M mask, const T* v) {
    return reduce(live, t, n, warp_op::bit_or, mask, v);
}
template <typename Live, typename M, typename T>
T reduce_xor(const Live& live, unsigned t, unsigned n, M mask, const T* v) {
    return reduce(live, t, n, warp_op::bit_xor, mask, v);
}

// The lanes of the group whose value has the same bits as t's.
template <typename Live, typename M, typename T>
unsigned match_any(const Live& live, unsigned t, unsigned n, M mask, const T* value) {
    return lanes_where(live, t, n, mask, [&](unsigned u) { return to_bits(value[u]) == to_bits(value[t]); });
}
// pred: the calling lane's own pointer (null: no predicate wanted).
template <typename Live, typename M, typename T>
unsigned match_all(const Live& live, unsigned t, unsigned n, M mask, const T* value, int* pred) {
    const std::uint32_t g = group(live, t, n, unsigned(value_at(mask, t)));
    const bool all_same = match_any(live, t, n, mask, value) == g;
    if (pred != nullptr) *pred = all_same ? 1 : 0;
    return all_same ? g : 0u;
}

// Atomics on __shared__ memory: a block's threads, and its shared memory,
// are on one OS thread, so a plain read-modify-write is atomic there (the
// same values, at a fraction of a locked instruction's cost).
template <typename T, typename F>
T shared_update(T* p, F rule) {
    const T old = *p;
    *p = rule(old);
    return old;
}
// clang-format off
template <typename T, typename V> T shared_atomicAdd(T* p, V v) { return shared_update(p, [v](T o) { return T(o + T(v)); }); }
template <typename T, typename V> T shared_atomicSub(T* p, V v) { return shared_update(p, [v](T o) { return T(o - T(v)); }); }
template <typename T, typename V> T shared_atomicExch(T* p, V v) { return shared_update(p, [v](T) { return T(v); }); }
template <typename T, typename V> T shared_atomicMin(T* p, V v) { return shared_update(p, [v](T o) { return T(v) < o ? T(v) : o; }); }
template <typename T, typename V> T shared_atomicMax(T* p, V v) { return shared_update(p, [v](T o) { return T(v) > o ? T(v) : o; }); }
template <typename T, typename V> T shared_atomicAnd(T* p, V v) { return shared_update(p, [v](T o) { return T(o & T(v)); }); }
template <typename T, typename V> T shared_atomicOr(T* p, V v) { return shared_update(p, [v](T o) { return T(o | T(v)); }); }
template <typename T, typename V> T shared_atomicXor(T* p, V v) { return shared_update(p, [v](T o) { return T(o ^ T(v)); }); }
inline unsigned shared_atomicInc(unsigned* p, unsigned limit) { return shared_update(p, wrapping_inc{limit}); }
inline unsigned shared_atomicDec(unsigned* p, unsigned limit) { return shared_update(p, wrapping_dec{limit}); }
template <typename T, typename C, typename V>
T shared_atomicCAS(T* p, C compare, V v) { return shared_update(p, [&](T o) { return o == T(compare) ? T(v) : o; }); }
// clang-format on

}  // namespace fission

// ---- how launches reach a fissioned kernel ----

// blocks(frame, params...) runs the block blockIdx names, wholly.
template <typename F>
struct fission_blocks {
    F run;
};
template <typename F>
fission_blocks(F) -> fission_blocks<F>;

// Fissioned kernels by kernel address, for launches through a pointer:
// params points to the launch's tuple of the kernel's decayed parameter types.
using erased_blocks = void (*)(fission_frame& frame, const void* params);
void register_fission(const void* kernel, erased_blocks blocks);
erased_blocks registered_fission(const void* kernel);

template <auto Blocks, typename Tuple>
void erased_blocks_of(fission_frame& frame, const void* params) {
    std::apply([&](const auto&... p) { Blocks(frame, p...); }, *static_cast<const Tuple*>(params));
}

// What the compiler writes after a fissioned kernel, at namespace scope.
template <auto Blocks, typename... P>
bool register_fission_of(void (*kernel)(P...)) {
    register_fission(reinterpret_cast<const void*>(kernel), &erased_blocks_of<Blocks, std::tuple<std::decay_t<P>...>>);
    return true;
}

}  // namespace hostrt::detail
