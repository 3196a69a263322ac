#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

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

/// Holds off the cancellation of the calling thread while it lives. A host that cancels its thread has it cancelled at
/// its own next point of cancellation after this has gone, never in the middle of what this guards.
class CancellationHeld {
public:
    CancellationHeld();
    CancellationHeld(const CancellationHeld&) = delete;
    CancellationHeld& operator=(const CancellationHeld&) = delete;
    ~CancellationHeld();

private:
    int m_previous = 0;
};

/// Runs `body` on a thread of its own whose stack holds `stackBytes`, and waits until it has returned. Like `Thread`,
/// it takes none of the host's signals. What `body` throws is thrown again here. False, with `body` never run, when the
/// system has no such thread to give. The caller's thread cannot be cancelled meanwhile, since `body` and what it
/// refers to must outlive the thread. Where the caller runs under a filter of system calls, which may kill a process
/// that starts a thread, and its own stack has `stackBytes` left, `body` runs on the caller's thread instead.
bool runOnOwnStack(const char* name, std::size_t stackBytes, const std::function<void()>& body);

/// Whether the calling thread runs under no filter of its system calls, as the system reports it. Asking with a call
/// of its own would be a call that a filter may kill, trap or refuse as well. What cannot be read counts as a filter.
bool runsUnfiltered();

/// The bytes that the calling thread's stack has left below the caller, or 0 where that is not known.
std::size_t stackRoomLeft();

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
