#pragma once

#include <linux/seccomp.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

namespace lumvara::test {

/// Has the system answer each of these calls (by number) with its action, for the calling thread and those that it
/// starts later, as a sandbox does; with SECCOMP_FILTER_FLAG_TSYNC for all threads of the process. Gives what the
/// system gave: -1 where it cannot filter, and with SECCOMP_FILTER_FLAG_NEW_LISTENER a descriptor. Under the leak
/// checker, the check of the process is made first.
int filterSystemCalls(std::initializer_list<std::pair<long, std::uint32_t>> actions, unsigned flags = 0);

/// Takes each call that a filter with the listener `listener` holds, tells `seen` of it, and lets it go on as it would
/// have. Returns once the listener is closed. For a thread that was there before the filter, which is thus not its own.
void letHeldCallsGoOn(int listener, const std::function<void(const seccomp_notif& call)>& seen);

} // namespace lumvara::test
