// A guarded launch: its chunks run on the team through guarded_chunk
// (chunk_guard.cpp), and the first fault, if any, is reported once the team
// is done.
#include "hostrt/detail/fission.hpp"
#include "launch/guard.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace hostrt::internal;

// A launch's stop flag, read by every worker once a row. It lives on the
// heap, padded: next to the launching thread's stack frames, which that
// thread keeps writing as it runs its own chunk, every check would miss.
struct alignas(128) stop_slot {
    std::atomic<bool> stop{false};
    char pad[128 - sizeof(std::atomic<bool>)];
};

// The calling thread's flag for the launches it starts (one at a time).
std::atomic<bool>& own_stop_flag() {
    thread_local const std::unique_ptr<stop_slot> slot(new stop_slot);
    return slot->stop;
}

// The kernel's name from call_signature's text: the argument of
// fixed_kernel<...>, or the symbol at the kernel's address, or the address.
// A launch of the kernel compiler gives the name itself (call_signature's
// text starts with its return type).
std::string kernel_name(const char* signature, const void* kernel) {
    const std::string s = signature ? signature : "";
    if (!s.empty() && s.rfind("const char", 0) != 0) return s;
    const std::string tag = "fixed_kernel<";
    const std::size_t at = s.find(tag), end = s.rfind('>');
    if (at != std::string::npos && end != std::string::npos && end > at + tag.size()) {
        std::string name = s.substr(at + tag.size(), end - at - tag.size());
        if (!name.empty() && name[0] == '&') name.erase(0, 1);
        return name;
    }
    Dl_info dl{};
    if (dladdr(kernel, &dl) != 0 && dl.dli_sname != nullptr) return dl.dli_sname;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", kernel);
    return std::string("kernel at ") + buf;
}

void write_line(const char* line, int n, std::size_t room) {
    if (n <= 0) return;
    const std::size_t len = std::size_t(n) < room ? std::size_t(n) : room - 1;
    [[maybe_unused]] const ssize_t w = write(STDERR_FILENO, line, len);
}

// A failed assert(): the line a GPU prints for it.
void report_assertion(const fault_info& f) {
    const assertion_info& a = f.assertion;
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n",
                                a.file, a.line, a.function ? a.function : "", f.block.x, f.block.y, f.block.z,
                                f.thread.x, f.thread.y, f.thread.z, a.expr);
    write_line(line, n, sizeof line);
}

// A grid sync that cannot complete.
void report_grid_sync(const fault_info& f, const char* signature, const void* kernel) {
    char line[512];
    const int n = std::snprintf(line, sizeof line,
                                "hostrt: grid sync outside a cooperative launch in kernel %s, block (%u,%u,%u) "
                                "thread (%u,%u,%u)\n",
                                kernel_name(signature, kernel).c_str(), f.block.x, f.block.y, f.block.z, f.thread.x,
                                f.thread.y, f.thread.z);
    write_line(line, n, sizeof line);
}

}  // namespace

namespace hostrt::internal {

// A fault: one line, as compute-sanitizer would give it on a GPU: what
// faulted where, and the allocation it missed.
void report_fault(const fault_info& f, const char* signature, const void* kernel) {
    const std::string name = signature || kernel ? kernel_name(signature, kernel) : std::string("(not known)");
    char where[160];
    if (f.cause == stop_cause::trap) {
        std::snprintf(where, sizeof where, "%s", f.trap);
    } else if (f.cause == stop_cause::wild) {
        std::snprintf(where, sizeof where, "not in any allocation");
    } else {
        const long long offset = static_cast<long long>(f.addr - f.site.base);
        const char* rel = f.site.freed            ? "inside freed allocation"
                          : f.addr < f.site.base  ? "before the start of allocation"
                                                  : "past the end of allocation";
        std::snprintf(where, sizeof where, "%s %#llx of %zu bytes (offset %lld)", rel,
                      static_cast<unsigned long long>(f.site.base), f.site.size, offset);
    }
    // A fissioned kernel's loop that calls nothing keeps no thread index
    // (the per-thread store would stop it vectorising): the block is exact.
    char thread[96];
    if (f.thread.x == hostrt::detail::unknown_thread.x)
        std::snprintf(thread, sizeof thread, "thread unknown (a whole-block loop; VUDEVIDE3_LOOP_FISSION OFF names it)");
    else
        std::snprintf(thread, sizeof thread, "thread (%u,%u,%u)", f.thread.x, f.thread.y, f.thread.z);
    char line[640];
    const int n = std::snprintf(line, sizeof line,
                                "hostrt: illegal memory access in kernel %s, block (%u,%u,%u) %s: "
                                "address %#llx%s %s\n",
                                name.c_str(), f.block.x, f.block.y, f.block.z, thread,
                                static_cast<unsigned long long>(f.addr), f.cause == stop_cause::trap ? ":" : " is", where);
    write_line(line, n, sizeof line);
}

}  // namespace hostrt::internal

namespace hostrt::detail {

cudaError_t run_guarded(const char* signature, const void* kernel, int device, std::uint64_t total, chunk_body body,
                        void* ctx, std::uint64_t coop_blocks) {
    // Every launch runs guarded: any access of a kernel may be wild, and any
    // kernel may fail an assert().
    if (!fault_handler_installed()) install_fault_handler();
    std::atomic<bool>& stop = own_stop_flag();
    stop.store(false, std::memory_order_relaxed);
    launch_record l{stop, body, ctx};
    if (coop_blocks == 0) {
        parallel_chunks(total, &guarded_chunk, &l);
    } else if (!run_cooperative_blocks(l, coop_blocks, total / coop_blocks)) {
        return set_error(cudaErrorLaunchOutOfResources);
    }
    if (l.claimed.load(std::memory_order_acquire) != 2) return cudaSuccess;
    const stop_cause cause = l.first.cause;
    if (cause == stop_cause::assertion) {
        report_assertion(l.first);
    } else if (cause == stop_cause::grid_sync) {
        report_grid_sync(l.first, signature, kernel);
    } else {
        report_fault(l.first, signature, kernel);
    }
    // The device's sticky error is what synchronizations return, on every
    // thread, until the reset.
    const cudaError_t e = cause == stop_cause::assertion   ? cudaErrorAssert
                          : cause == stop_cause::grid_sync ? cudaErrorLaunchFailure
                                                           : cudaErrorIllegalAddress;
    set_sticky_error(device, e);
    return set_error(e);
}

}  // namespace hostrt::detail
