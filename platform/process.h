#pragma once

#include <cstdint>

namespace lumvara::platform {

std::uint32_t processId();
std::uint32_t threadId();

/// The bytes of this process that are in physical memory; 0 when that cannot be found out.
std::uint64_t workingSetBytes();

/// Whether this process is a fork, made after the first call of this function. It has its parent's memory, in whatever
/// state the parent's other threads had it, but none of those threads.
bool isForkedChild();

/// Has `handler` called when the process exits or this library is unloaded, but not in a forked child. There is one
/// handler.
void setExitHandler(void (*handler)() noexcept);

/// True from the moment that the exit handler is called.
bool isExiting();

} // namespace lumvara::platform
