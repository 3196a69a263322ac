#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumvara::zip {

/// The bits that stand for a symbol, the first to be sent in the lowest place. An unused symbol has length 0.
struct Codeword {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
};

/// One codeword for each symbol of an alphabet.
using PrefixCode = std::vector<Codeword>;

constexpr int kLongestCodeword = 15;

/// The code that RFC 1951, section 3.2.2, derives from the lengths of its codewords.
PrefixCode canonicalCode(std::span<const std::uint8_t> lengths);

/// A Huffman code for symbols that occur so many times each, with no codeword above `maxLength` bits. The code is
/// always complete, which some decoders insist on: unused symbols are taken in until there are two codewords.
PrefixCode huffmanCode(std::span<const std::uint32_t> counts, int maxLength);

/// The bits that symbols with these counts take in a code.
std::size_t codedBits(std::span<const std::uint32_t> counts, const PrefixCode& code);

} // namespace lumvara::zip
