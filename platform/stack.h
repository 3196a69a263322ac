#pragma once

#include <cstddef>
#include <functional>

namespace lumvara::platform {

/// What a body that ran on a stack of the library's tells of the stack's pages.
enum class StackUse {
    Shallow,         ///< It reached no further than a few kilobytes: the stack is kept as it is.
    MayHaveGoneDeep, ///< It may have touched any part of the stack: all but the top 64 KiB is given back first.
};

/// Runs `body` on the calling thread, but on a stack of `stackBytes` that the library maps, with a guard below it that
/// no frame reaches without a fault. So a body that recurses deeply needs no room on the host's stack, whatever its
/// size, and no thread is started for it: a sandbox may forbid that. The switch makes no system call, so the host's
/// signal mask and cancellation are as they were. What `body` throws is caught on its stack and thrown again here.
///
/// A few stacks are kept for reuse, so that calls in the steady state, on as many threads at once as there are kept
/// stacks, map, protect and unmap nothing, and so neither take the process's address-space lock nor flush the other
/// threads' address caches. They are taken and given back with atomic exchanges: no lock, so a fork or a signal never
/// finds one held. A stack is kept where a slot for it is free, and only reused for a call of the same size; otherwise
/// it is unmapped. Where `body` did not return `StackUse::Shallow`, or threw, the pages below the stack's top 64 KiB
/// are given back to the system first (one call, which maps and unmaps nothing), so that a kept stack holds resident no
/// more than that, whatever the body did; where that is refused, it is unmapped. One that the system refuses to unmap,
/// as a sandbox may, is kept all the same where a slot is free, rather than lost. Those kept are unmapped when the
/// library is unloaded or the process exits; one that a thread holds then is unmapped when its call returns.
///
/// Throws `std::bad_alloc`, with `body` never run, when no stack is kept and none can be mapped.
void runOnOwnStack(std::size_t stackBytes, const std::function<StackUse()>& body);

} // namespace lumvara::platform
