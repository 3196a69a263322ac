#include "framework/memory.h"

#include "platform/process.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace lumvara {
namespace {

void keepOnlyOwnGuards() noexcept;

/// A fork waits while a guard begins or ends, so that a child gets the count and the handler as they belong together.
constinit platform::ForkSafeMutex guardMutex(keepOnlyOwnGuards);
constinit int activeGuards = 0;
constinit std::new_handler hostHandler = nullptr;

/// Those of the calling thread: the only ones that a forked child has.
constinit thread_local int ownGuards = 0;

/// The other threads' guards will never end in a child, and would keep the host's handler cleared there for good.
void keepOnlyOwnGuards() noexcept {
    if (activeGuards == 0)
        return;
    activeGuards = ownGuards;
    if (activeGuards == 0 && !std::get_new_handler())
        std::set_new_handler(hostHandler);
}

} // namespace

NewHandlerGuard::NewHandlerGuard() {
    const std::lock_guard lock(guardMutex);
    if (activeGuards++ == 0)
        hostHandler = std::set_new_handler(nullptr);
    ++ownGuards;
}

NewHandlerGuard::~NewHandlerGuard() {
    const std::lock_guard lock(guardMutex);
    --ownGuards;
    // A handler that the host has installed meanwhile is newer than the saved one.
    if (--activeGuards == 0 && !std::get_new_handler())
        std::set_new_handler(hostHandler);
}

bool tryAllocate(std::size_t bytes) {
    // Volatile, or the compiler may drop the pair of calls and assume success.
    void* volatile block = std::malloc(bytes);
    const bool available = block != nullptr;
    std::free(block);
    return available;
}

} // namespace lumvara
