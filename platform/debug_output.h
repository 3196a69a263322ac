#pragma once

#include <string_view>

namespace lumvara::platform {

/// Shows a UTF-8 text and a line break on standard error, unless that would mean waiting. Invalid text gives an empty
/// line.
void writeDebugOutput(std::string_view text);

} // namespace lumvara::platform
