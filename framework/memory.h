#pragma once

#include <cstddef>

namespace lumvara {

/// Clears the process's new-handler for a scope, so that a large allocation fails with an exception instead of
/// calling a handler that may end the host. Guards may overlap, on any threads: the last to end puts the handler back.
/// A guard ends on the thread that made it. A child forked meanwhile has only the guards of the thread that forked, and
/// the host's handler once those have ended.
class NewHandlerGuard {
public:
    NewHandlerGuard();
    NewHandlerGuard(const NewHandlerGuard&) = delete;
    NewHandlerGuard& operator=(const NewHandlerGuard&) = delete;
    ~NewHandlerGuard();
};

/// Whether the process can obtain a block of that size now. The block is freed at once, untouched.
bool tryAllocate(std::size_t bytes);

} // namespace lumvara
