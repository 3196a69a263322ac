#include "framework/memory.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace lumvara {
namespace {

constinit std::mutex guardMutex;
constinit int activeGuards = 0;
constinit std::new_handler hostHandler = nullptr;

} // namespace

NewHandlerGuard::NewHandlerGuard() {
    const std::lock_guard lock(guardMutex);
    if (activeGuards++ == 0)
        hostHandler = std::set_new_handler(nullptr);
}

NewHandlerGuard::~NewHandlerGuard() {
    const std::lock_guard lock(guardMutex);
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
