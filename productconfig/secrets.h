// The deployment's secrets, from the section "secrets" of "lumvara.ini" in the library's folder. The file is read
// once for a process. A secret that is absent or malformed is empty. Never log one.
//
// Any thread may ask at any time, also during exit. The only exception is `std::bad_alloc`, before the file is read.
#pragma once

#include "productconfig/aes.h"

#include <optional>
#include <string_view>

namespace lumvara {

/// The key of the configuration files: "configKey", 64 hexadecimal digits.
std::optional<AesKey> buildConfigKey();

/// The key of log records: "logKey", 64 hexadecimal digits.
std::optional<AesKey> logKey();

/// The password of log archives: "archivePassword", 15 printable ASCII characters. The text stays valid as long as the
/// library is loaded, and a zero follows it.
std::optional<std::string_view> archivePassword();

} // namespace lumvara
