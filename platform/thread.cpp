#include "platform/thread.h"

#include "platform/file.h"
#include "platform/sanitizers.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>

#if defined(LUMVARA_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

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

namespace {

/// Whatever the thread's state, the system's handler of the signal that carries an asynchronous cancellation acts on
/// it wherever the thread is in a system call that is a point of cancellation. A host that cancels the thread just
/// before it holds cancellation off may have that signal still on its way: so the thread meets it now, in a call that
/// waits for such a signal as it returns and does nothing else. If the signal comes within that call, the thread is
/// cancelled here, before anything of the library's has begun; after it, none can come until the host's settings are
/// back, since none is sent while cancellation is held off. A signal that the system refused to queue never comes, and
/// the thread then waits here for ever. The host's `errno` is kept.
LUMVARA_UNWOUND_ANYWHERE void meetCancellationOnItsWay() {
#if defined(LUMVARA_ADDRESS_SANITIZER)
    // As in `resumeCancellation`.
    __asan_handle_no_return();
#endif
    const int error = errno;
    ::close(-1);
    errno = error;
}

} // namespace

LUMVARA_UNWOUND_ANYWHERE CancellationState holdCancellation() {
    // Until the call below, a cancellation unwinds at most this frame, which holds nothing.
    CancellationState previous;
    ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previous.type);
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous.state);
    // A deferred cancellation is only ever signalled within such a call, which waits for the signal before it returns.
    if (previous.type == PTHREAD_CANCEL_ASYNCHRONOUS && previous.state == PTHREAD_CANCEL_ENABLE)
        meetCancellationOnItsWay();
    return previous;
}

LUMVARA_UNWOUND_ANYWHERE void resumeCancellation(CancellationState previous) {
#if defined(LUMVARA_ADDRESS_SANITIZER)
    // The unwinding that may begin below passes the sanitizer by, and would leave the marks of the frames that it
    // unwinds on the stack.
    if (previous.state == PTHREAD_CANCEL_ENABLE && previous.type == PTHREAD_CANCEL_ASYNCHRONOUS)
        __asan_handle_no_return();
#endif
    // The state goes back while the type is still deferred, so that a cancellation asked for meanwhile acts, if at all,
    // as the type goes back. That step gives the thread the result that tells its joiner it was cancelled; acting as
    // the state goes back, the system leaves whatever result an earlier thread had in the same place.
    ::pthread_setcancelstate(previous.state, nullptr);
    ::pthread_setcanceltype(previous.type, nullptr);
}

bool runsUnfiltered() {
    return readThreadStatus("Seccomp", 10) == 0;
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
