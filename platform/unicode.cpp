#include "platform/unicode.h"

#include <bit>

namespace lumvara {
namespace {

constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kFirstPaired = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isHighSurrogate(char32_t unit) {
    return (unit & ~0x3FFu) == kHighSurrogates;
}

bool isLowSurrogate(char32_t unit) {
    return (unit & ~0x3FFu) == kLowSurrogates;
}

int continuationBytesOf(char32_t point) {
    return (point >= 0x80) + (point >= 0x800) + (point >= kFirstPaired);
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        const int ones = std::countl_one(lead);
        if (ones == 1 || ones > 4)
            return {};
        const int continuations = ones == 0 ? 0 : ones - 1;
        char32_t point = lead & (0x7Fu >> ones);
        for (int k = 0; k < continuations; ++k, ++i) {
            if (i == text.size() || (text[i] & 0xC0) != 0x80)
                return {};
            point = point << 6 | (text[i] & 0x3F);
        }
        if (continuationBytesOf(point) != continuations || point > kLastCodePoint || isHighSurrogate(point)
            || isLowSurrogate(point))
            return {};

        if (point < kFirstPaired) {
            result += static_cast<char16_t>(point);
        } else {
            result += static_cast<char16_t>(kHighSurrogates + ((point - kFirstPaired) >> 10));
            result += static_cast<char16_t>(kLowSurrogates + (point & 0x3FF));
        }
    }
    return result;
}

std::string utf16ToUtf8(std::u16string_view text) {
    constexpr unsigned char kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (isLowSurrogate(point))
            return {};
        if (isHighSurrogate(point)) {
            if (++i == text.size() || !isLowSurrogate(text[i]))
                return {};
            point = kFirstPaired + ((point - kHighSurrogates) << 10) + (text[i] - kLowSurrogates);
        }

        const int continuations = continuationBytesOf(point);
        result += static_cast<char>(kLeadBits[continuations] | point >> 6 * continuations);
        for (int k = continuations - 1; k >= 0; --k)
            result += static_cast<char>(0x80 | (point >> 6 * k & 0x3F));
    }
    return result;
}

} // namespace lumvara
