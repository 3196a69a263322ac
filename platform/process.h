#pragma once

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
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

/// Descriptors of the library's own that a forked child closes as the library's fork handler runs there: a child that
/// lives on, such as a daemon, would else keep their files open, or locked, long after the host has let go of them.
/// Each is opened and recorded in one step, and closed or forgotten in one, that no fork splits, so that no child gets
/// one that is not recorded. A table has room for `capacity` of them, at most 32, several times as many as its users
/// keep at once; while it is full, nothing more is opened through it. For a `constinit` static.
class UninheritedDescriptors {
public:
    /// `inChild` calls `closeInChild` of this table.
    constexpr UninheritedDescriptors(std::size_t capacity, void (*inChild)() noexcept) noexcept
        : m_lock(inChild), m_capacity(capacity < kMostEntries ? capacity : kMostEntries) {}

    /// Has `make` give a descriptor, or -1, and records it. `make` is not called while the table is full, and it must
    /// neither fork nor take a `ForkSafeMutex`. Where the caller keeps the descriptor at `owner`, it is set there in
    /// the same step, and in a child to -1 as it is closed: the child is told of none of them, since their numbers are
    /// free there for other files. Gives the descriptor, or -1.
    template <class Make>
    int open(const Make& make, int* owner = nullptr) {
        const std::lock_guard lock(m_lock);
        Entry* const entry = freeEntry();
        const int descriptor = entry ? make() : -1;
        if (descriptor >= 0) {
            *entry = {descriptor, owner};
            if (owner)
                *owner = descriptor;
        }
        return descriptor;
    }

    /// Takes out a descriptor that its owner closes later.
    void forget(int descriptor);

    /// Closes a descriptor and takes it out, and sets it to -1. Nothing happens to one that is -1 already.
    void close(int& descriptor);

    void closeInChild() noexcept;

private:
    static constexpr std::size_t kMostEntries = 32;

    struct Entry {
        int descriptor = -1; ///< -1 where the entry is free.
        int* owner = nullptr;
    };

    // Under the lock.
    Entry* freeEntry(); ///< Null when there is none.
    void takeOut(int descriptor);

    ForkSafeMutex m_lock;
    const std::size_t m_capacity;
    std::array<Entry, kMostEntries> m_entries{};
};

/// Has `handler` called when the process exits or this library is unloaded, but not in a forked child. There is one
/// handler.
void setExitHandler(void (*handler)() noexcept);

/// True from the moment that the exit handler is called.
bool isExiting();

} // namespace lumvara::platform
