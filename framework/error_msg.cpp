/*
 * Formats into a stack buffer, then copies into space reserved at construction.
 */
#include "framework/error_msg.h"

#include <cstdarg>
#include <cstdio>

namespace lumvara {

ErrorMsg::ErrorMsg() {
    m_message.reserve(kMaxLength);
}

bool ErrorMsg::set(const char* format, ...) noexcept {
    if (!m_message.empty())
        return false;
    char text[kMaxLength + 1];
    std::va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    // vsnprintf returns the untruncated length, so a text of 512 characters is refused, not cut.
    if (length <= 0 || static_cast<std::size_t>(length) > kMaxLength)
        return false;
    m_message.assign(text, length);
    return true;
}

} // namespace lumvara
