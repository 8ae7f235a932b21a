// CUDA's atomic functions and memory fences for kernels run by hostrt, with
// CUDA's signatures: each returns the value the word held before the call.
// They work on any memory a kernel can reach (global, shared, managed).
//
// Every atomic is sequentially consistent, stronger than the relaxed order
// CUDA promises (so code that is right on a GPU stays right here), and costs
// nothing extra on x86, where every read-modify-write is a full barrier.
// They are the compiler's __atomic builtins, so ThreadSanitizer sees them.
// Operations the processor has no instruction for (floating-point add,
// min/max, the wrapping increment and decrement) are compare-and-swap loops.
// The _block and _system forms are the same operations: hostrt has one
// memory shared by every emulated thread and the host.
#pragma once

namespace hostrt::detail {

constexpr int atomic_order = __ATOMIC_SEQ_CST;

template <class T>
T atomic_fetch_add(T* p, T v) {
    return __atomic_fetch_add(p, v, atomic_order);
}
template <class T>
T atomic_fetch_sub(T* p, T v) {
    return __atomic_fetch_sub(p, v, atomic_order);
}
template <class T>
T atomic_fetch_and(T* p, T v) {
    return __atomic_fetch_and(p, v, atomic_order);
}
template <class T>
T atomic_fetch_or(T* p, T v) {
    return __atomic_fetch_or(p, v, atomic_order);
}
template <class T>
T atomic_fetch_xor(T* p, T v) {
    return __atomic_fetch_xor(p, v, atomic_order);
}

template <class T>
T atomic_exchange(T* p, T v) {
    T old;
    __atomic_exchange(p, &v, &old, atomic_order);
    return old;
}

// Compares bit patterns, as the hardware does.
template <class T>
T atomic_cas(T* p, T expected, T desired) {
    __atomic_compare_exchange(p, &expected, &desired, false, atomic_order, atomic_order);
    return expected;  // on failure the builtin stored the value it found
}

// Replaces *p by f(*p) atomically and returns the old value. When f leaves
// the bits unchanged nothing is written (the call then acts as a load).
template <class T, class F>
T atomic_update(T* p, F f) {
    T old;
    __atomic_load(p, &old, atomic_order);
    for (;;) {
        T next = f(old);
        if (__builtin_memcmp(&next, &old, sizeof(T)) == 0) return old;
        if (__atomic_compare_exchange(p, &old, &next, true, atomic_order, atomic_order)) return old;
    }
}

template <class T>
T atomic_add_float(T* p, T v) {
    return atomic_update(p, [v](T old) { return old + v; });
}
template <class T>
T atomic_min(T* p, T v) {
    return atomic_update(p, [v](T old) { return v < old ? v : old; });
}
template <class T>
T atomic_max(T* p, T v) {
    return atomic_update(p, [v](T old) { return v > old ? v : old; });
}

// CUDA's wrapping counters: increment restarts at 0 past `limit`, decrement
// restarts at `limit` below 0 (and from any value above it).
struct wrapping_inc {
    unsigned limit;
    unsigned operator()(unsigned old) const { return old >= limit ? 0u : old + 1u; }
};
struct wrapping_dec {
    unsigned limit;
    unsigned operator()(unsigned old) const { return old == 0u || old > limit ? limit : old - 1u; }
};
inline unsigned atomic_inc(unsigned* p, unsigned limit) { return atomic_update(p, wrapping_inc{limit}); }
inline unsigned atomic_dec(unsigned* p, unsigned limit) { return atomic_update(p, wrapping_dec{limit}); }

inline void full_fence() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not model fences; a read-modify-write of one
    // shared word orders memory as the fence does and is seen by it.
    static int fence_word = 0;
    __atomic_fetch_add(&fence_word, 0, __ATOMIC_SEQ_CST);
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

}  // namespace hostrt::detail

#define HOSTRT_ATOMIC(NAME, T, IMPL) \
    inline T NAME(T* address, T val) { return ::hostrt::detail::IMPL(address, val); }

HOSTRT_ATOMIC(atomicAdd, int, atomic_fetch_add)
HOSTRT_ATOMIC(atomicAdd, unsigned int, atomic_fetch_add)
HOSTRT_ATOMIC(atomicAdd, unsigned long long, atomic_fetch_add)
HOSTRT_ATOMIC(atomicAdd, float, atomic_add_float)
HOSTRT_ATOMIC(atomicAdd, double, atomic_add_float)

HOSTRT_ATOMIC(atomicSub, int, atomic_fetch_sub)
HOSTRT_ATOMIC(atomicSub, unsigned int, atomic_fetch_sub)

HOSTRT_ATOMIC(atomicExch, int, atomic_exchange)
HOSTRT_ATOMIC(atomicExch, unsigned int, atomic_exchange)
HOSTRT_ATOMIC(atomicExch, unsigned long long, atomic_exchange)
HOSTRT_ATOMIC(atomicExch, float, atomic_exchange)

HOSTRT_ATOMIC(atomicMin, int, atomic_min)
HOSTRT_ATOMIC(atomicMin, unsigned int, atomic_min)
HOSTRT_ATOMIC(atomicMin, long long, atomic_min)
HOSTRT_ATOMIC(atomicMin, unsigned long long, atomic_min)
HOSTRT_ATOMIC(atomicMax, int, atomic_max)
HOSTRT_ATOMIC(atomicMax, unsigned int, atomic_max)
HOSTRT_ATOMIC(atomicMax, long long, atomic_max)
HOSTRT_ATOMIC(atomicMax, unsigned long long, atomic_max)

HOSTRT_ATOMIC(atomicInc, unsigned int, atomic_inc)
HOSTRT_ATOMIC(atomicDec, unsigned int, atomic_dec)

HOSTRT_ATOMIC(atomicAnd, int, atomic_fetch_and)
HOSTRT_ATOMIC(atomicAnd, unsigned int, atomic_fetch_and)
HOSTRT_ATOMIC(atomicAnd, unsigned long long, atomic_fetch_and)
HOSTRT_ATOMIC(atomicOr, int, atomic_fetch_or)
HOSTRT_ATOMIC(atomicOr, unsigned int, atomic_fetch_or)
HOSTRT_ATOMIC(atomicOr, unsigned long long, atomic_fetch_or)
HOSTRT_ATOMIC(atomicXor, int, atomic_fetch_xor)
HOSTRT_ATOMIC(atomicXor, unsigned int, atomic_fetch_xor)
HOSTRT_ATOMIC(atomicXor, unsigned long long, atomic_fetch_xor)

#undef HOSTRT_ATOMIC

#define HOSTRT_ATOMIC_CAS(T) \
    inline T atomicCAS(T* address, T compare, T val) { return ::hostrt::detail::atomic_cas(address, compare, val); }
HOSTRT_ATOMIC_CAS(int)
HOSTRT_ATOMIC_CAS(unsigned int)
HOSTRT_ATOMIC_CAS(unsigned long long)
HOSTRT_ATOMIC_CAS(unsigned short)
#undef HOSTRT_ATOMIC_CAS

// The scoped forms take exactly what the plain form takes.
#define HOSTRT_SCOPED_ATOMIC(NAME)                                              \
    template <class T, class... V>                                              \
    inline auto NAME##_block(T* address, V... v)->decltype(NAME(address, v...)) { \
        return NAME(address, v...);                                             \
    }                                                                           \
    template <class T, class... V>                                              \
    inline auto NAME##_system(T* address, V... v)->decltype(NAME(address, v...)) { \
        return NAME(address, v...);                                             \
    }
HOSTRT_SCOPED_ATOMIC(atomicAdd)
HOSTRT_SCOPED_ATOMIC(atomicSub)
HOSTRT_SCOPED_ATOMIC(atomicExch)
HOSTRT_SCOPED_ATOMIC(atomicMin)
HOSTRT_SCOPED_ATOMIC(atomicMax)
HOSTRT_SCOPED_ATOMIC(atomicInc)
HOSTRT_SCOPED_ATOMIC(atomicDec)
HOSTRT_SCOPED_ATOMIC(atomicCAS)
HOSTRT_SCOPED_ATOMIC(atomicAnd)
HOSTRT_SCOPED_ATOMIC(atomicOr)
HOSTRT_SCOPED_ATOMIC(atomicXor)
#undef HOSTRT_SCOPED_ATOMIC

// All three order every earlier memory access of the calling thread before
// every later one, as seen by every other thread.
inline void __threadfence() { ::hostrt::detail::full_fence(); }
inline void __threadfence_block() { ::hostrt::detail::full_fence(); }
inline void __threadfence_system() { ::hostrt::detail::full_fence(); }
