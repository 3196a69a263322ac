#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace lumvara::platform {

std::uint32_t processId();
std::uint32_t threadId();

/// Whether a call that failed with `error` is made again, where `tries` counts the calls made so far. An interrupted
/// call is, but only a few times: a filter of system calls may answer each call with EINTR, however often.
constexpr bool isWorthRetrying(int error, int& tries) {
    constexpr int kMostTries = 100;
    return error == EINTR && ++tries < kMostTries;
}

/// The bytes of this process that are in physical memory; 0 when that cannot be found out.
std::uint64_t workingSetBytes();

/// Whether this process is a fork, made after the first call of this function. It has its parent's memory, in whatever
/// state the parent's other threads had it, but none of those threads.
bool isForkedChild();

/// A mutex that no fork leaves locked, for a `constinit` static. The thread that forks takes it first, so the process
/// is never copied while another thread is inside, and the child gets it unlocked, with all that it guards whole. A
/// thread that holds one takes no other, and does not fork. The fork handlers of the host may take any of them.
class ForkSafeMutex {
public:
    /// `inChild` runs in a forked child while the mutex is still held there, before anyone else can take it, to make
    /// what it guards fit a process that has only the thread that forked.
    constexpr explicit ForkSafeMutex(void (*inChild)() noexcept = nullptr) noexcept : m_inChild(inChild) {}
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    void lock();
    void unlock() noexcept;

private:
    friend struct ForkHandlers;

    std::mutex m_mutex;
    void (*const m_inChild)() noexcept;
    std::atomic<bool> m_listed = false;
    ForkSafeMutex* m_older = nullptr; ///< The one that was listed before it.
};

/// Has `handler` called when the process exits or this library is unloaded, but not in a forked child. There is one
/// handler.
void setExitHandler(void (*handler)() noexcept);

/// True from the moment that the exit handler is called.
bool isExiting();

} // namespace lumvara::platform
