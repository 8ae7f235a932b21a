// Running one chunk of a guarded launch, the SIGSEGV/SIGBUS handler that
// turns a kernel's fault into a stopped launch, and the C library's
// assertion-failure entry, which does the same for a kernel's failed assert().
//
// Each guarded chunk takes a sigsetjmp on its worker. The SIGSEGV/SIGBUS
// handler (on the worker's alternate stack, so that it runs even when a
// kernel overflowed its stack or fiber) handles only faults raised by an
// access while the worker runs a guarded chunk: it looks the address up (a
// guard zone or freed memory of an allocation, or no allocation at all),
// records the fault, raises the launch's stop flag and jumps back to the
// chunk. Anything else goes to the handler installed before, or to the
// default action.
#include "exec/fibers.hpp"
#include "hostrt/detail/block_exec.hpp"
#include "hostrt/detail/fission.hpp"
#include "launch/guard.hpp"

#include <assert.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace hostrt::internal;

// A worker's jump target, for the handler: trivial, so that reading it (in
// the handler or per chunk) needs no initialisation check.
struct jump_target {
    sigjmp_buf env;
    launch_record* launch;
    volatile sig_atomic_t armed;  // inside a guarded chunk
};
thread_local jump_target this_worker{};

// The worker's alternate signal stack, released when its thread ends. One
// installed by someone else is kept.
class altstack {
   public:
    altstack() {
        stack_t old{};
        if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return;
        constexpr std::size_t bytes = 256 * 1024;  // room for a chained handler that prints a trace
        mem_ = std::malloc(bytes);
        if (mem_ == nullptr) return;
        stack_t st{};
        st.ss_sp = mem_;
        st.ss_size = bytes;
        if (sigaltstack(&st, nullptr) != 0) {
            std::free(mem_);
            mem_ = nullptr;
        }
    }
    ~altstack() {
        if (mem_ == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(mem_);
    }
    altstack(const altstack&) = delete;
    altstack& operator=(const altstack&) = delete;

   private:
    void* mem_ = nullptr;
};
thread_local bool has_altstack = false;

void ensure_altstack() {
    if (has_altstack) return;
    has_altstack = true;
    thread_local altstack stack;
}

struct sigaction previous_segv, previous_bus;
std::atomic<bool> installed{false};

// Hands a fault that is not hostrt's to whoever handled it before.
void chain(int sig, siginfo_t* info, void* uctx) {
    const struct sigaction& old = sig == SIGBUS ? previous_bus : previous_segv;
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) {
        old.sa_sigaction(sig, info, uctx);
        return;
    }
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
        return;
    }
    // The default action: once this handler returns, the access runs again
    // and ends the process as it would have without hostrt.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info->si_code <= 0) raise(sig);  // sent, not raised by an access
}

// Abandons the chunk where the kernel stands: back to its sigsetjmp.
[[noreturn]] void jump_back(jump_target* w) {
    w->armed = 0;
    before_abandoning_jump();
    siglongjmp(w->env, 1);
}

// Records the first stop of the launch the worker runs, raises its stop flag
// and abandons the chunk.
[[noreturn]] void stop_chunk(jump_target* w, const fault_info& f) {
    launch_record& l = *w->launch;
    int expected = 0;
    if (l.claimed.compare_exchange_strong(expected, 1)) {
        l.first = f;
        l.claimed.store(2, std::memory_order_release);
    }
    l.stop.store(true, std::memory_order_relaxed);
    jump_back(w);
}

void on_fault(int sig, siginfo_t* info, void* uctx) {
    jump_target* w = &this_worker;
    // si_code <= 0: sent by a process, not raised by an access.
    if (!w->armed || info->si_code <= 0) {
        chain(sig, info, uctx);
        return;
    }
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault_info f{addr, fault_site{}, blockIdx, threadIdx, stop_cause::guard_hit, assertion_info{}};
    if (!find_guard_hit(addr, &f.site)) f.cause = stop_cause::wild;
    // The chunk's sigsetjmp saved no mask (a system call per chunk): restore
    // the one the access ran with, which this handler's entry extended.
    sigprocmask(SIG_SETMASK, &static_cast<ucontext_t*>(uctx)->uc_sigmask, nullptr);
    stop_chunk(w, f);
}

// What a failed assert() outside a kernel does: the C library's own entry
// (its message, then abort), found past this definition.
[[noreturn]] void host_assert_fail(const char* expr, const char* file, unsigned line, const char* function) {
    using entry = void (*)(const char*, const char*, unsigned, const char*);
    static const entry libc = reinterpret_cast<entry>(dlsym(RTLD_NEXT, "__assert_fail"));
    if (libc != nullptr) libc(expr, file, line, function);
    // Not found: the same line the C library prints.
    std::fprintf(stderr, "%s: %s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name, file, line,
                 function ? function : "", function ? ": " : "", expr);
    std::abort();
}

}  // namespace

namespace hostrt::internal {

void guarded_chunk(void* vlaunch, std::uint64_t first, std::uint64_t last) {
    auto* l = static_cast<launch_record*>(vlaunch);
    if (l->stop.load(std::memory_order_relaxed)) return;
    ensure_altstack();
    jump_target& w = this_worker;
    const std::atomic<bool>* const outer_stop = hostrt::detail::launch_stop;
    // A launch from inside a kernel: the outer chunk's target comes back after it.
    if (w.armed) {
        const jump_target outer = w;
        w.armed = 0;
        guarded_chunk(vlaunch, first, last);
        w = outer;
        return;
    }
    w.launch = l;
    hostrt::detail::launch_stop = &l->stop;
    if (sigsetjmp(w.env, 0) == 0) {
        w.armed = 1;
        l->body(l->ctx, first, last);
        w.armed = 0;
    } else {
        // The kernel was abandoned where it faulted.
        after_abandoning_jump();
        hostrt::detail::reset_worker_fibers();
        hostrt::detail::reset_worker_fission();
        threadIdx = uint3{0, 0, 0};
        blockIdx = uint3{0, 0, 0};
    }
    hostrt::detail::launch_stop = outer_stop;
    w.launch = nullptr;
}

void stop_launch(stop_cause cause) {
    jump_target* w = &this_worker;
    if (w->armed) stop_chunk(w, fault_info{0, fault_site{}, blockIdx, threadIdx, cause, assertion_info{}});
}

void abandon_chunk() {
    jump_target* w = &this_worker;
    if (w->armed) jump_back(w);
}

void install_fault_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The lookup's tables are made on first use: make them here, not in
        // the handler (which must not allocate).
        fault_site unused{};
        find_guard_hit(0, &unused);
        struct sigaction sa{};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous_segv);
        sigaction(SIGBUS, &sa, &previous_bus);
        installed.store(true, std::memory_order_release);
    });
}

bool fault_handler_installed() { return installed.load(std::memory_order_acquire); }

}  // namespace hostrt::internal

namespace hostrt::detail {

void trap_access(int device, std::uintptr_t addr, const char* what) {
    jump_target* w = &this_worker;
    const fault_info f{addr, fault_site{}, blockIdx, threadIdx, stop_cause::trap, assertion_info{}, what};
    if (w->armed) stop_chunk(w, f);
    // No guarded chunk to leave (not in a kernel): the device faults all the
    // same and the access is skipped.
    hostrt::internal::report_fault(f, nullptr, nullptr);
    hostrt::internal::set_sticky_error(device, cudaErrorIllegalAddress);
}

}  // namespace hostrt::detail

#if defined(__GLIBC__)
// Every assert() of the program ends here, whatever the order of its
// includes: in a kernel it stops the launch as a fault does (the launch
// reports it and the device's error becomes cudaErrorAssert); elsewhere it is
// the C library's.
extern "C" __attribute__((noreturn)) void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                                        const char* function) noexcept {
    jump_target* w = &this_worker;
    if (!w->armed) host_assert_fail(assertion, file, line, function);
    stop_chunk(w, fault_info{0, fault_site{}, blockIdx, threadIdx, stop_cause::assertion,
                             assertion_info{assertion, file, line, function}});
}
#endif

