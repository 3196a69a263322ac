#pragma once

#include "framework/config_parse.h"

#include <string_view>

namespace lumvara {

/// Reads the root members of a graph file into `out`. Fails when the file cannot be read or parsed, or nests deeper
/// than `kMaxJsonDepth`, or when no thread could be started to parse it; a root that is not an object has no members,
/// and is no failure.
bool readConfigFile(std::u16string_view path, JsonMap& out);

} // namespace lumvara
