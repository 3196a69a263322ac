// The form in which the configuration files store names and values: encrypted under the configuration key, then in
// base64 with '_', '-' and '.' for the three characters that a profile file cannot hold. Every failure, a missing key
// included, gives the empty text.
#pragma once

#include <string>
#include <string_view>

namespace lumvara {

std::string encryptConfigText(std::string_view utf8);

/// The result ends before its first zero byte.
std::string decryptConfigText(std::string text);

/// `stripQuotes` removes one pair of double quotes from around the decrypted text.
std::u16string decryptConfigValue(std::u16string_view value, bool stripQuotes);

} // namespace lumvara
