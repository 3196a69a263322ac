#include "platform/local_time.h"

namespace lumvara::platform {

std::tm localTime(std::time_t seconds) {
    std::tm time{};
    ::localtime_r(&seconds, &time);
    return time;
}

} // namespace lumvara::platform
