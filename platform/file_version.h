#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumvara::platform {

/// The most significant number comes first.
using FileVersion = std::array<std::uint16_t, 4>;

/// The version of a program. It stands as "1.2.3.4" on the first line of a file beside it, whose name is the program's
/// with ".version" added.
std::optional<FileVersion> readFileVersion(std::u16string_view path);

} // namespace lumvara::platform
