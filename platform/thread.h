#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

namespace lumvara::platform {

using Deadline = std::chrono::steady_clock::time_point;

/// A thread that stays out of its host's way: the host's signals are not delivered to it, no exception leaves it, and
/// nobody has to wait for it longer than they like. It is detached when it has not been joined by a deadline or when
/// the object goes, so that it ends without leaving anything behind, even while the process exits.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    /// Fails while an earlier body still runs, and when the system has no thread to give. Debuggers show `name`, which
    /// has at most 15 characters.
    bool start(const char* name, std::function<void()> body);

    bool isRunning() const;

    /// Waits until the body has returned and been destroyed. False when the deadline came first; the thread is then
    /// detached, and a later call waits for its body alone.
    bool join(Deadline deadline = Deadline::max());

private:
    struct Completion;

    std::shared_ptr<Completion> m_done;
    std::thread m_thread;
};

/// Marks a function whose frame an asynchronous cancellation may unwind at any of its instructions, not only at its
/// calls: one that the host calls, up to where cancellation is held off and from where it is resumed. The sanitizers
/// give a frame tables for exceptions, to clear the marks of its stack or to note that the function is left, and an
/// unwinding that starts at an instruction that such tables do not cover ends the process. So such a frame has none.
#define LUMVARA_UNWOUND_ANYWHERE __attribute__((no_sanitize("address", "thread")))

/// How the calling thread's cancellation stood before it was held off.
struct CancellationState {
    int state = 0;
    int type = 0;
};

/// Holds off the cancellation of the calling thread, whatever its type, until `resumeCancellation`. An asynchronous
/// cancellation may still come before it has: so neither this nor its callers are `noexcept`, which would end the
/// process where the thread's frames are unwound.
LUMVARA_UNWOUND_ANYWHERE CancellationState holdCancellation();

/// Puts back what `holdCancellation` found. A cancellation that the host asked for meanwhile then comes as the type
/// says: for the deferred type at the thread's next point of cancellation, and for the asynchronous type here, as the
/// call's last step, which then does not return. So it must be the last thing that a guarded call does, with nothing
/// left to release.
LUMVARA_UNWOUND_ANYWHERE void resumeCancellation(CancellationState previous);

namespace detail {

/// Out of line, so that the tables with which `call` meets exceptions stay out of the caller's frame: an asynchronous
/// cancellation that lands on an instruction of a frame that has them, but not on one of its calls, ends the process.
template <class Call>
[[gnu::noinline]] auto callHeld(const Call& call) noexcept {
    return call();
}

} // namespace detail

/// Runs `call` with the calling thread's cancellation held off, and gives its result. A host that cancels the thread
/// meanwhile has it cancelled after `call` has returned and its frames are gone: at the thread's own next point of
/// cancellation, or, where the host chose asynchronous cancellation, as this returns. Either way nothing of `call` is
/// unwound halfway, and no lock or buffer of it is left behind. The frame that inlines this must have nothing to
/// destroy and no handler of its own, so that an asynchronous cancellation may unwind it at any instruction; and it is
/// marked `LUMVARA_UNWOUND_ANYWHERE`, as this is.
template <class Call>
    requires std::is_nothrow_invocable_v<const Call&>
LUMVARA_UNWOUND_ANYWHERE auto withCancellationHeld(const Call& call) {
    const CancellationState previous = holdCancellation();
    auto result = detail::callHeld(call);
    resumeCancellation(previous);
    return result;
}

/// Whether the calling thread runs under no filter of its system calls, as the system reports it. Asking with a call
/// of its own would be a call that a filter may kill, trap or refuse as well. What cannot be read counts as a filter.
bool runsUnfiltered();

/// Wakes one thread. A signal that finds it busy is remembered, and giving one takes no lock.
class WakeSignal {
public:
    WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    ~WakeSignal();

    void raise();

    /// Returns when the signal has been raised, however often, since this last returned.
    void wait();

private:
    struct Semaphore;

    std::atomic<bool> m_raised = false;
    const std::unique_ptr<Semaphore> m_semaphore;
};

/// Sleeps for the short interval that `tryUntil` leaves between two tries.
void pauseBeforeTryingAgain();

/// Tries `attempt` until it answers true or `deadline` has passed, and gives its last answer. It is tried once whatever
/// the deadline, and again after each pause as long as the deadline has not passed.
template <class Attempt>
bool tryUntil(Deadline deadline, Attempt attempt) {
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pauseBeforeTryingAgain();
    }
    return true;
}

} // namespace lumvara::platform
