// How a failure is reported: one call that logs it and sets the graph's error message. Nothing here allocates or
// throws, so exhausted memory can be reported too.
#pragma once

#include "framework/error_msg.h"
#include "log/log.h"

#include <lumvara/lumvara.h>

#include <source_location>
#include <string_view>

namespace lumvara {

/// The qualified name of a function as the log shows it, such as "lumvara::Graph::init".
class FunctionName {
public:
    /// As a default argument, `FunctionName function = {}` names the caller.
    FunctionName(std::source_location location = std::source_location::current()) noexcept;
    FunctionName(std::string_view className, std::string_view operation) noexcept;

    const char* c_str() const { return m_text; }

private:
    char m_text[96] = {};
};

/// Logs a line without touching any error message.
void logLine(LogLevel level, const char* message, const FunctionName& function = {}) noexcept;

/// Logs `message` as an error and sets it in `errorMsg`, which may be null.
void reportError(ErrorMsg* errorMsg, const char* message, const FunctionName& function = {}) noexcept;

/// The same for a `format` with one "%s", which stands for `value`.
void reportError(ErrorMsg* errorMsg, const char* format, const char* value, const FunctionName& function = {}) noexcept;

/// Reports the exception that is being handled, and gives its status: `StatusCode_OutOfMemory` for `std::bad_alloc`,
/// else `StatusCode_Failed`. A `format` has one "%s" for the exception's text, which is cut so that the message fits;
/// without one, the wording follows the type of the exception.
StatusCode reportCurrentException(ErrorMsg* errorMsg, const char* format = nullptr,
                                  const FunctionName& function = {}) noexcept;

} // namespace lumvara
