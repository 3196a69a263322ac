// Names are UTF-8; paths and text values are UTF-16. Invalid text converts to the empty string.
#pragma once

#include "platform/unicode.h"

namespace lumvara {

inline std::u16string utf8ToWide(std::string_view text) {
    return utf8ToUtf16(text);
}

inline std::string wideToUtf8(std::u16string_view text) {
    return utf16ToUtf8(text);
}

} // namespace lumvara
