#pragma once

#include "log/zip/bit_writer.h"
#include "log/zip/huffman.h"
#include "log/zip/match_window.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lumvara::zip {

/// Collects the literals and matches of one deflate block, and writes them in the smallest of the three forms of
/// RFC 1951: stored, with the fixed codes, or with codes of its own.
class DeflateBlock {
public:
    DeflateBlock();

    void clear();
    void addLiteral(std::uint8_t byte);

    /// `bytes` are those that the match stands for.
    void addMatch(Match match, const std::uint8_t* bytes);

    /// The block takes nothing more: it is to be written and cleared.
    bool isComplete() const { return m_complete; }

    void write(BitWriter& out, bool isLast) const;

private:
    /// A literal has distance 0, and its byte in place of a length.
    struct Token {
        std::uint16_t lengthOrByte;
        std::uint16_t distance;
    };

    struct Codes {
        PrefixCode literalsAndLengths;
        PrefixCode distances;
    };

    std::size_t matchCount() const { return m_tokens.size() - m_literalCount; }
    std::size_t tokenBits(const Codes& codes) const;
    void writeTokens(BitWriter& out, const Codes& codes) const;
    void writeStored(BitWriter& out) const;

    Codes m_fixedCodes;
    std::vector<Token> m_tokens;
    std::size_t m_literalCount = 0;
    std::array<std::uint32_t, 286> m_literalAndLengthCounts{};
    std::array<std::uint32_t, 30> m_distanceCounts{};
    std::size_t m_extraBits = 0;
    bool m_complete = false;

    /// The block's input, for as long as it fits a stored block. The window may have moved past it by the end.
    std::array<std::uint8_t, 65535> m_input{};
    std::size_t m_inputSize = 0;
};

} // namespace lumvara::zip
