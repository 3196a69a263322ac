#include "platform/thread.h"

#include "platform/file.h"

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace lumvara::platform {
namespace {

/// A new thread inherits the mask of the one that starts it, so it is never open to signals, not even for a moment.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t signals;
        ::sigfillset(&signals);
        // Blocking these would not prevent a crash, only keep it from the host's crash reporter.
        for (const int fault : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP})
            ::sigdelset(&signals, fault);
        ::pthread_sigmask(SIG_BLOCK, &signals, &m_previous);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous{};
};

} // namespace

struct Thread::Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
};

Thread::~Thread() {
    if (m_thread.joinable())
        m_thread.detach();
}

bool Thread::start(const char* name, std::function<void()> body) try {
    if (isRunning())
        return false;
    join();
    m_done = std::make_shared<Completion>();
    const SignalsBlocked blocked;
    m_thread = std::thread([name, body = std::move(body), done = m_done]() mutable {
        ::pthread_setname_np(::pthread_self(), name);
        try {
            body();
        } catch (...) {
            // There is nobody to tell.
        }
        body = nullptr;
        const std::lock_guard lock(done->mutex);
        done->reached = true;
        done->changed.notify_all();
    });
    return true;
} catch (const std::system_error&) {
    return false;
}

bool Thread::isRunning() const {
    if (!m_done)
        return false;
    const std::lock_guard lock(m_done->mutex);
    return !m_done->reached;
}

bool Thread::join(Deadline deadline) {
    if (!m_done)
        return true;
    std::unique_lock lock(m_done->mutex);
    const bool ended = m_done->changed.wait_until(lock, deadline, [this] { return m_done->reached; });
    lock.unlock();
    if (!m_thread.joinable())
        return ended;
    // One that ends after nobody waits for it any longer, as the process exits, would otherwise stay unjoined.
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
    return ended;
}

CancellationHeld::CancellationHeld() {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous);
}

CancellationHeld::~CancellationHeld() {
    ::pthread_setcancelstate(m_previous, nullptr);
}

bool runsUnfiltered() try {
    const std::optional<std::string> status = readFile(u"/proc/thread-self/status");
    if (!status)
        return false;
    constexpr std::string_view kField = "\nSeccomp:";
    const std::size_t at = status->find(kField);
    if (at == std::string::npos)
        return false;
    const std::size_t value = status->find_first_not_of(" \t", at + kField.size());
    return value != std::string::npos && status->compare(value, 2, "0\n") == 0;
} catch (const std::bad_alloc&) {
    return false;
}

std::size_t stackRoomLeft() {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0)
        return 0;
    void* lowest = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    ::pthread_attr_destroy(&attributes);
    // A frame outside the thread's stack runs on one that the host made itself, of a size unknown here.
    const auto low = reinterpret_cast<std::uintptr_t>(lowest);
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return known && frame > low && frame - low <= size ? frame - low : 0;
}

bool runOnOwnStack(const char* name, std::size_t stackBytes, const std::function<void()>& body) {
    // A filter of system calls may kill the process that starts a thread, and a sandbox's filter may be set on the
    // caller. There, a stack of the caller's that has the room serves instead.
    if (!runsUnfiltered() && stackRoomLeft() >= stackBytes) {
        body();
        return true;
    }
    struct Call {
        const char* name;
        const std::function<void()>& body;
        std::exception_ptr failure;
    } call{name, body, nullptr};
    const auto run = [](void* argument) -> void* {
        auto& own = *static_cast<Call*>(argument);
        ::pthread_setname_np(::pthread_self(), own.name);
        try {
            own.body();
        } catch (...) {
            own.failure = std::current_exception();
        }
        return nullptr;
    };

    // The thread reads the body and the caller's data until it ends, so the caller may not leave before.
    const CancellationHeld held;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread{};
    int started = ::pthread_attr_setstacksize(&attributes, stackBytes);
    if (started == 0) {
        const SignalsBlocked blocked;
        started = ::pthread_create(&thread, &attributes, run, &call);
    }
    ::pthread_attr_destroy(&attributes);
    if (started != 0)
        return false;
    ::pthread_join(thread, nullptr);
    if (call.failure)
        std::rethrow_exception(call.failure);
    return true;
}

/// The system's semaphore, which counts a post that finds nobody waiting, and takes no lock to be posted to.
struct WakeSignal::Semaphore {
    Semaphore() { ::sem_init(&posted, 0, 0); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore() { ::sem_destroy(&posted); }

    sem_t posted{};
};

WakeSignal::WakeSignal() : m_semaphore(std::make_unique<Semaphore>()) {}

WakeSignal::~WakeSignal() = default;

void WakeSignal::raise() {
    if (!m_raised.exchange(true))
        ::sem_post(&m_semaphore->posted);
}

void WakeSignal::wait() {
    while (::sem_wait(&m_semaphore->posted) != 0 && errno == EINTR) {
    }
    // An exchange, so that what was done before a signal that did not post is visible too.
    m_raised.exchange(false);
}

void pauseBeforeTryingAgain() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace lumvara::platform
