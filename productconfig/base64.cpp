#include "productconfig/base64.h"

#include <algorithm>
#include <string_view>

namespace lumvara {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';

} // namespace

std::int32_t base64Encode(const std::uint8_t* in, std::uint32_t length, char* out) noexcept {
    std::int32_t written = 0;
    for (std::size_t start = 0; start < length; start += 3) {
        const std::size_t bytes = std::min<std::size_t>(3, length - start);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < bytes ? in[start + i] : 0);
        for (std::size_t i = 0; i < 4; ++i)
            out[written++] = i <= bytes ? kAlphabet[group >> (18 - 6 * i) & 0x3F] : kPadding;
    }
    return written;
}

std::uint32_t base64Decode(const char* in, std::uint32_t length, std::uint8_t* out) noexcept {
    if (!in || !out)
        return 0;
    std::string_view text(in, length);
    while (text.ends_with(kPadding))
        text.remove_suffix(1);
    if (text.find_first_not_of(kAlphabet) != std::string_view::npos)
        return 0;

    std::uint32_t written = 0;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char digit : text) {
        bits = bits << 6 | kAlphabet.find(digit);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[written++] = bits >> pending;
        }
    }
    return written;
}

} // namespace lumvara
