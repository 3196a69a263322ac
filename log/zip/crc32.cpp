#include "log/zip/crc32.h"

#include <array>

namespace lumvara::zip {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr std::size_t kStride = 8;

/// `kRemainders[n][b]` is what the byte `b` leaves in the register when `n` zero bytes follow it. The CRC is linear, so
/// the bytes of a stride can be looked up independently of each other.
constexpr auto kRemainders = [] {
    std::array<std::array<std::uint32_t, 256>, kStride> tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t remainder = byte;
        for (auto& table : tables) {
            for (int bit = 0; bit < 8; ++bit)
                remainder = (remainder >> 1) ^ (remainder & 1 ? kPolynomial : 0);
            table[byte] = remainder;
        }
    }
    return tables;
}();

} // namespace

std::uint32_t shiftIntoCrc32(std::uint32_t remainder, std::uint8_t byte) {
    return (remainder >> 8) ^ kRemainders[0][(remainder ^ byte) & 0xFF];
}

std::uint32_t extendCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    std::uint32_t remainder = ~crc;
    for (; bytes.size() >= kStride; bytes = bytes.subspan(kStride)) {
        const std::uint64_t carried = remainder;
        remainder = 0;
        for (std::size_t i = 0; i < kStride; ++i)
            remainder ^= kRemainders[kStride - 1 - i][(bytes[i] ^ (carried >> 8 * i)) & 0xFF];
    }
    for (const std::uint8_t byte : bytes)
        remainder = shiftIntoCrc32(remainder, byte);
    return ~remainder;
}

} // namespace lumvara::zip
