#pragma once

#include <cstdint>
#include <span>

namespace lumvara::zip {

/// The CRC-32 of zip entries, continued from that of the bytes before these. That of no bytes is 0.
std::uint32_t extendCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

/// Shifts one byte into a bare CRC register, without the inversions before and after. The cipher mixes its keys so.
std::uint32_t shiftIntoCrc32(std::uint32_t remainder, std::uint8_t byte);

} // namespace lumvara::zip
