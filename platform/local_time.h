#pragma once

#include <ctime>

namespace lumvara::platform {

/// The calendar time in the user's time zone. Safe across threads, unlike `std::localtime`.
std::tm localTime(std::time_t seconds);

} // namespace lumvara::platform
