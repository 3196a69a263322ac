/*
 * Settles which thread does the one write, by swapping its process id into the shared state.
 */
#include "platform/once_flag.h"

#include <sched.h>
#include <unistd.h>

namespace lumvara::platform {

bool OnceFlag::claim() noexcept {
    const int self = ::getpid();
    for (int state = m_state.load(); state != kSet; state = m_state.load()) {
        // Process 101, forked while its parent 100 was writing, does not wait here but replaces
        // the 100.
        if (state == self)
            ::sched_yield();
        else if (m_state.compare_exchange_strong(state, self))
            return true;
    }
    return false;
}

} // namespace lumvara::platform
