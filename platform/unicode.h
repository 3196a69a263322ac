#pragma once

#include <string>
#include <string_view>

namespace lumvara {

/// Both conversions are strict: an overlong form, a stray surrogate or a cut sequence gives the empty string.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

} // namespace lumvara
