/*
 * Gathers the bytes over as many `getrandom` calls as it takes, since one may give fewer than
 * asked.
 */
#include "platform/random.h"

#include "platform/process.h"

#include <sys/random.h>

#include <cerrno>

namespace lumvara::platform {

bool fillRandom(void* buffer, std::size_t bytes) {
    std::size_t done = 0;
    // Counts interruptions over the whole fill; progress does not reset it.
    int tries = 0;
    while (done < bytes) {
        const ssize_t count = ::getrandom(static_cast<char*>(buffer) + done, bytes - done, GRND_NONBLOCK);
        if (count > 0)
            done += count;
        else if (count == 0 || !isWorthRetrying(errno, tries))
            return false;
    }
    return true;
}

} // namespace lumvara::platform
