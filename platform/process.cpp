#include "platform/process.h"

#include "platform/file.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumvara::platform {
namespace {

/// Set by the first call of `isForkedChild`, before anything that a child must leave alone exists.
constinit std::atomic<bool> asked = false;
constinit std::atomic<bool> forked = false;
std::atomic<bool> exiting;
std::atomic<void (*)() noexcept> exitHandler;

void runExitHandler() {
    exiting = true;
    if (!isForkedChild())
        exitHandler.load()();
}

} // namespace

std::uint32_t processId() {
    return ::getpid();
}

std::uint32_t threadId() {
    // Asking the system can take longer than all the rest of a log call.
    thread_local std::uint32_t id = 0;
    if (isForkedChild() || id == 0)
        id = ::gettid();
    return id;
}

std::uint64_t workingSetBytes() {
    char text[64] = {};
    unsigned long pages = 0;
    if (!File::openForReading(u"/proc/self/statm").read(text, sizeof text - 1)
        || std::sscanf(text, "%*u %lu", &pages) != 1)
        return 0;
    return pages * ::sysconf(_SC_PAGESIZE);
}

/// Every `ForkSafeMutex` that has been locked, newest first, and what a fork does with them. Each is a static, so none
/// goes while the list is walked.
struct ForkHandlers {
    /// Guards the list. A fork takes it first, so that no mutex joins the list while the fork holds the others.
    static constinit inline std::mutex listing;
    static constinit inline ForkSafeMutex* newest = nullptr;

    /// Whether this thread forks and holds them all. The host's own fork handlers run meanwhile, in the parent and in
    /// the child, and may call the library: as nobody else can be inside, the thread goes in without locking.
    static constinit inline thread_local bool holdsAll = false;
    static constinit inline std::atomic<pid_t> forkingProcess = 0;

    static void take() noexcept {
        listing.lock();
        for (ForkSafeMutex* mutex = newest; mutex; mutex = mutex->m_older)
            mutex->m_mutex.lock();
        forkingProcess = ::getpid();
        holdsAll = true;
    }

    static void release(bool inChild) noexcept {
        holdsAll = false;
        for (ForkSafeMutex* mutex = newest; mutex; mutex = mutex->m_older) {
            if (inChild && mutex->m_inChild)
                mutex->m_inChild();
            mutex->m_mutex.unlock();
        }
        listing.unlock();
    }

    static void list(ForkSafeMutex& mutex) {
        const std::lock_guard lock(listing);
        if (!mutex.m_listed.load(std::memory_order_relaxed)) {
            mutex.m_older = std::exchange(newest, &mutex);
            mutex.m_listed.store(true, std::memory_order_release);
        }
    }
};

// Registered as the library loads, before it has any state. Registered on first use, they would miss a fork whose
// handlers were already running: its child would get the state and take itself for the parent.
[[maybe_unused]] const int forkHandlersRegistered = ::pthread_atfork(
    ForkHandlers::take, [] { ForkHandlers::release(false); },
    [] {
        // The child has what the parent did after asking, so it has the answer too.
        forked = forked || asked;
        ForkHandlers::release(true);
    });

bool isForkedChild() {
    if (!asked.load(std::memory_order_relaxed))
        asked = true;
    // A child's handlers that the host registered before the library loaded run before the one that sets `forked`.
    return forked || (ForkHandlers::holdsAll && ::getpid() != ForkHandlers::forkingProcess);
}

void ForkSafeMutex::lock() {
    if (ForkHandlers::holdsAll)
        return;
    if (!m_listed.load(std::memory_order_acquire))
        ForkHandlers::list(*this);
    m_mutex.lock();
}

void ForkSafeMutex::unlock() noexcept {
    if (!ForkHandlers::holdsAll)
        m_mutex.unlock();
}

void UninheritedDescriptors::forget(int descriptor) {
    const std::lock_guard lock(m_lock);
    takeOut(descriptor);
}

void UninheritedDescriptors::close(int& descriptor) {
    if (descriptor < 0)
        return;
    const std::lock_guard lock(m_lock);
    takeOut(descriptor);
    ::close(std::exchange(descriptor, -1));
}

void UninheritedDescriptors::closeInChild() noexcept {
    for (Entry& entry : m_entries) {
        if (entry.descriptor < 0)
            continue;
        ::close(entry.descriptor);
        if (entry.owner)
            *entry.owner = -1;
        entry = {};
    }
}

UninheritedDescriptors::Entry* UninheritedDescriptors::freeEntry() {
    const auto used = m_entries.begin() + static_cast<std::ptrdiff_t>(m_capacity);
    const auto entry = std::ranges::find(m_entries.begin(), used, -1, &Entry::descriptor);
    return entry != used ? &*entry : nullptr;
}

void UninheritedDescriptors::takeOut(int descriptor) {
    const auto entry = std::ranges::find(m_entries, descriptor, &Entry::descriptor);
    if (entry != m_entries.end())
        *entry = {};
}

void setExitHandler(void (*handler)() noexcept) {
    if (!isForkedChild() && !exitHandler.exchange(handler))
        std::atexit(runExitHandler);
}

bool isExiting() {
    return exiting;
}

} // namespace lumvara::platform
