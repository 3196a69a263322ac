// What the logging library asks about the installation that it runs in. docs/configuration.md describes the files.
//
// Any thread may ask at any time: during exit or unload, and in a forked child. An answer lasts for the process.
// Nothing here logs. The only exception is `std::bad_alloc`, after which the question can be asked again.
#pragma once

#include <string>
#include <string_view>

namespace lumvara {

/// A switch in the section "Support" of the configuration files; false when it cannot be read.
bool getSupportBool(std::u16string_view name);

/// The absolute folder for the user's data, which need not exist yet. Empty when there is none; it is then sought again
/// on the next call, which can take a second where the installation takes its folders from the registry.
std::u16string getUserDataRoot();

/// Whether the process had the memory-leak detector loaded when this was first asked.
bool isLeakDetectorLoaded();

} // namespace lumvara
