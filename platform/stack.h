#pragma once

#include <cstddef>
#include <functional>

namespace lumvara::platform {

/// Runs `body` on the calling thread, but on a stack of `stackBytes` that is mapped for this call alone and unmapped
/// after it, with a guard below it that no frame reaches without a fault. So a body that recurses deeply needs no room
/// on the host's stack, whatever its size, and no thread is started for it: a sandbox may forbid that. No system call
/// but the mapping's is made, so the host's signal mask and cancellation are as they were. What `body` throws is caught
/// on its stack and thrown again here. Throws `std::bad_alloc`, with `body` never run, when no stack can be mapped.
void runOnOwnStack(std::size_t stackBytes, const std::function<void()>& body);

} // namespace lumvara::platform
