// The one entry into the logging library. Any thread may call it at any time; it reports nothing, throws nothing and
// leaves `errno` as it was.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

namespace lumvara {

class VozIveger;

/// A smaller value is more severe.
enum LogLevel : std::int32_t {
    LogLevel_Fatal = 0,
    LogLevel_Error = 1,
    LogLevel_Warning = 2,
    LogLevel_Info = 3,
    LogLevel_Debug = 4,
    LogLevel_Perform = 5,
    LogLevel_Last = 6,
};

/// The last argument of every `logMessage` call. It is recognised by its type, so no value can be mistaken for it.
enum LogArgsMarker : std::uint32_t { LogArgsEnd = 0xF0F0F0F0 };

/// The address of the process-wide logger pointer. The first call creates the logger; the pointer is null once it has
/// been destroyed.
VozIveger** getLogger() noexcept;

namespace detail {

void logFormatted(VozIveger** logger, int level, const char* file, int line, const char* function, const char* module,
                  const char* format, ...) noexcept;

} // namespace detail

/// Logs one line when `level` passes the filter. The arguments are the values for the printf conversions of `format`,
/// then `LogArgsEnd`. Without values, `format` is copied as it stands.
template <class... Args>
void logMessage(VozIveger** logger, int level, const char* file, int line, const char* function, const char* module,
                const char* format, Args... args) noexcept {
    static_assert(std::is_same_v<std::tuple_element_t<sizeof...(Args), std::tuple<void, Args...>>, LogArgsMarker>,
                  "the last argument must be LogArgsEnd");
    static_assert((std::is_scalar_v<Args> && ...), "printf takes only numbers and pointers");
    if constexpr (sizeof...(Args) == 1)
        detail::logFormatted(logger, level, file, line, function, module, "%s", format ? format : "");
    else
        detail::logFormatted(logger, level, file, line, function, module, format, args...);
}

} // namespace lumvara
