#include "platform/process.h"

#include "platform/file.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace lumvara::platform {
namespace {

std::atomic<bool> forked;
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

bool isForkedChild() {
    // Unlike the guard of a static variable, this one does not stay locked in a child that was forked meanwhile.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    ::pthread_once(&once, [] { ::pthread_atfork(nullptr, nullptr, [] { forked = true; }); });
    return forked;
}

void setExitHandler(void (*handler)() noexcept) {
    if (!isForkedChild() && !exitHandler.exchange(handler))
        std::atexit(runExitHandler);
}

bool isExiting() {
    return exiting;
}

} // namespace lumvara::platform
