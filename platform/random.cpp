#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace lumvara::platform {

bool fillRandom(void* buffer, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t count = ::getrandom(static_cast<char*>(buffer) + done, bytes - done, GRND_NONBLOCK);
        if (count > 0)
            done += count;
        else if (count == 0 || errno != EINTR)
            return false;
    }
    return true;
}

} // namespace lumvara::platform
