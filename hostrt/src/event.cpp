// Events. Work before a record has finished when cudaEventRecord is called,
// so an event completes as it is recorded and carries that moment's time.
#include <chrono>
#include <mutex>
#include <set>

#include "host_views.hpp"
#include "state.hpp"

using event_clock = std::chrono::steady_clock;

struct hostrt_event {
    unsigned flags;
    bool recorded;
    event_clock::time_point when;
    int device;  // current when it was made: a reset of that device destroys it
};

using namespace hostrt::internal;

namespace {

struct event_table {
    std::mutex mutex;
    std::set<const hostrt_event*> live;
    // Events a program never destroyed go at exit, as CUDA releases them.
    ~event_table() {
        for (const hostrt_event* e : live) delete e;
    }
};

event_table& events() {
    static event_table t;
    return t;
}

constexpr unsigned known_flags = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;

// Copies a live event's state; false for a dead or unknown handle.
bool read_event(cudaEvent_t e, hostrt_event* out) {
    std::lock_guard lock(events().mutex);
    if (events().live.count(e) == 0) return false;
    *out = *e;
    return true;
}

}  // namespace

void hostrt::internal::destroy_device_events(int device) {
    std::lock_guard lock(events().mutex);
    delete_of_device(events().live, device);
}

std::size_t hostrt::live_events() {
    std::lock_guard lock(events().mutex);
    return events().live.size();
}

// On failure *event is null, which no call takes for an event.
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (event == nullptr) return set_error(cudaErrorInvalidValue);
    *event = nullptr;
    if ((flags & ~known_flags) != 0) return set_error(cudaErrorInvalidValue);
    // CUDA: interprocess events must not take timings.
    if ((flags & cudaEventInterprocess) && !(flags & cudaEventDisableTiming)) return set_error(cudaErrorInvalidValue);
    if (cudaError_t e = device_check(); e != cudaSuccess) return set_error(e);
    cudaError_t injected;
    if (take_fault(hostrt::api::event, &injected)) return set_error(injected);
    auto* ev = new hostrt_event{flags, false, {}, current_device};
    std::lock_guard lock(events().mutex);
    events().live.insert(ev);
    *event = ev;
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    {
        std::lock_guard lock(events().mutex);
        if (events().live.erase(event) == 0) return set_error(cudaErrorInvalidResourceHandle);
    }
    delete event;
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    const auto now = event_clock::now();
    std::lock_guard lock(events().mutex);
    if (events().live.count(event) == 0) return set_error(cudaErrorInvalidResourceHandle);
    event->recorded = true;
    event->when = now;
    return cudaSuccess;
}

// A recorded event has completed; one never recorded counts as complete too.
cudaError_t cudaEventQuery(cudaEvent_t event) {
    hostrt_event e;
    return read_event(event, &e) ? cudaSuccess : set_error(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) { return cudaEventQuery(event); }

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (ms == nullptr) return set_error(cudaErrorInvalidValue);
    hostrt_event a, b;
    if (!read_event(start, &a) || !read_event(end, &b)) return set_error(cudaErrorInvalidResourceHandle);
    // CUDA: an event never recorded, or one made without timing, has no time.
    const bool timed = a.recorded && b.recorded && !((a.flags | b.flags) & cudaEventDisableTiming);
    if (!timed) return set_error(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(b.when - a.when).count();
    return cudaSuccess;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (cudaError_t e = hostrt::detail::check_stream(stream); e != cudaSuccess) return set_error(e);
    if ((flags & ~1u) != 0) return set_error(cudaErrorInvalidValue);  // 1: cudaEventWaitExternal
    return cudaEventQuery(event);  // the event's work is done: nothing to wait for
}
