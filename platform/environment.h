// What the environment says. A process with raised privileges (set-user-ID) is taken to have no environment.
#pragma once

#include <string>
#include <string_view>

namespace lumvara::platform {

/// The user's folders for the data and for the settings of applications. Each is absolute but need not exist, and is
/// empty when there is none.
std::u16string applicationDataFolder();
std::u16string settingsFolder();

/// Replaces each "%NAME%" by that environment variable, and leaves it when there is none. "%USERPROFILE%" is the home
/// folder unless it is set.
std::u16string expandEnvironment(std::u16string_view text);

} // namespace lumvara::platform
