// The registry: settings of the user and of the machine, which installers write. Each of the two hives is a profile
// file whose sections are key paths, and every value is a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvara::platform {

/// The hive of the user that the calling thread acts as; empty, which names no hive, when there is none.
std::u16string userHive();

std::u16string machineHive();

/// Nothing when the key or the value does not exist.
std::optional<std::u16string> readRegistryText(std::u16string_view hive, std::u16string_view key,
                                               std::u16string_view value);

} // namespace lumvara::platform
