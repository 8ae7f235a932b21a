// Block-level execution on hostrt: __shared__ memory, dynamic shared memory
// and the block barriers.
//
// A block always runs wholly on one worker (one OS thread) once its kernel
// has reached a barrier, so storage that is static and per OS thread is
// storage shared by the threads of that block. Launches are synchronous and a
// worker runs one block at a time, so two blocks never see each other's
// shared variables mid-way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "hostrt/types.hpp"

#define __shared__ static thread_local

namespace hostrt::detail {

// The largest dynamic shared memory a launch may ask for without opting in
// to more (CUDA's per-block default): 48 KiB.
constexpr std::size_t max_dynamic_shared_bytes = 48 * 1024;

// What the workers of one launch report back to the launching thread.
struct launch_sync {
    std::size_t shared_bytes = 0;
    std::atomic<bool> reached{false};  // some block reached a barrier or warp sync point
    std::atomic<bool> split{false};    // ... in a block whose threads were split between workers
};

// Runs emulated thread `thread` of the current block from its start (fresh
// parameter copies); ctx is the chunk runner's.
using thread_start = void (*)(void* ctx, uint3 thread);

struct chunk_frame {
    launch_sync* sync;
    thread_start start;
    void* start_ctx;
    std::uint64_t first, last;
    void* dyn;
    bool fibers;
};

// Tells the calling worker which launch and which threads [first, last) of
// the flattened (block, thread) space it runs, for the chunk's lifetime (and
// restores what a launch from inside a kernel replaced).
class chunk_scope {
   public:
    // fibers == false: the chunk loop cannot hand a block to fibers; a sync
    // point is then reported through sync->split and does not wait.
    chunk_scope(launch_sync* sync, thread_start start, void* start_ctx, std::uint64_t first, std::uint64_t last,
                bool fibers);
    ~chunk_scope();
    chunk_scope(const chunk_scope&) = delete;
    chunk_scope& operator=(const chunk_scope&) = delete;

   private:
    chunk_frame saved_;
    bool had_;
};

// True on a worker while the current block's threads run on fibers (some
// thread of it reached a sync point). Checked after every emulated thread.
inline thread_local bool block_on_fibers = false;

// Called by the chunk loop on the worker's own stack when the thread it ran
// returned while block_on_fibers: runs the block's other threads to their
// end and returns the flattened index just past the block's part of the chunk.
std::uint64_t finish_block();

// The block barrier: waits until every thread of the block that has not
// exited arrives, then returns how many of them passed a nonzero predicate
// (and, through *arrived, how many arrived).
unsigned block_barrier(int predicate, unsigned* arrived);

// The current launch's dynamic shared memory of the calling worker.
void* dynamic_shared_memory();

// Knowledge about a kernel's barriers across launches: 0 not known, 1 ran
// without reaching one, 2 reached one (its blocks are never split again).
using sync_knowledge = std::atomic<unsigned char>;
sync_knowledge& kernel_knowledge(const void* kernel);

}  // namespace hostrt::detail

namespace hostrt {

// The alignment of dynamic shared memory, as CUDA guarantees at least.
constexpr std::size_t dynamic_shared_alignment = 16;

// Dynamic shared memory of the running block, typed (kelcu_dynamic_shared;
// what the converter writes for extern __shared__ T name[] in a function).
template <typename T>
T* dynamic_shared() {
    static_assert(alignof(T) <= dynamic_shared_alignment, "hostrt aligns dynamic shared memory to 16 bytes");
    return static_cast<T*>(detail::dynamic_shared_memory());
}

// What the converter writes for extern __shared__ T name[] at namespace
// scope: an empty object that finds the running block's memory at each use,
// since a variable there is initialised once, not per block. It converts to
// T* (subscripts, arithmetic, calls) and explicitly to other object pointers
// ((float4*)name, static_cast); reinterpret_cast<U*>(name) and deducing a
// template argument from name need &name[0] instead.
template <typename T>
struct dynamic_shared_array {
    operator T*() const { return dynamic_shared<T>(); }
    T& operator[](std::ptrdiff_t i) const { return dynamic_shared<T>()[i]; }
    template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    explicit operator U*() const {
        return static_cast<U*>(static_cast<void*>(const_cast<std::remove_cv_t<T>*>(dynamic_shared<T>())));
    }
};

}  // namespace hostrt

inline void __syncthreads() { hostrt::detail::block_barrier(1, nullptr); }

inline int __syncthreads_count(int predicate) { return int(hostrt::detail::block_barrier(predicate, nullptr)); }

inline int __syncthreads_and(int predicate) {
    unsigned arrived = 0;
    return hostrt::detail::block_barrier(predicate, &arrived) == arrived ? 1 : 0;
}

inline int __syncthreads_or(int predicate) { return hostrt::detail::block_barrier(predicate, nullptr) > 0 ? 1 : 0; }
