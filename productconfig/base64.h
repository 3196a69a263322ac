// Base64 with the standard alphabet of RFC 4648.
#pragma once

#include <cstdint>

namespace lumvara {

constexpr std::uint32_t base64EncodedLength(std::uint32_t length) {
    return (length + 2) / 3 * 4;
}

/// Writes `base64EncodedLength(length)` characters, without a terminating zero, and gives their number.
std::int32_t base64Encode(const std::uint8_t* in, std::uint32_t length, char* out) noexcept;

/// Gives the number of bytes written, at most three for four characters. The padding is optional. A text with any
/// other character outside the alphabet gives 0.
std::uint32_t base64Decode(const char* in, std::uint32_t length, std::uint8_t* out) noexcept;

} // namespace lumvara
