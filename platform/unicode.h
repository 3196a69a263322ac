#pragma once

#include <string>
#include <string_view>

namespace lumvara {

/// Both conversions are strict: an overlong form, a stray surrogate or a cut sequence gives the empty string.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

/// Unlike `std::tolower`, it does not depend on the host's locale.
template <class Char>
constexpr Char asciiLower(Char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

} // namespace lumvara
