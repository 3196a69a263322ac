#include "log/zip/deflate_block.h"

#include <algorithm>
#include <bit>

namespace lumvara::zip {
namespace {

constexpr std::size_t kMostLiterals = 32767;
constexpr std::size_t kMostMatches = 32768;
constexpr std::size_t kLiteralsPerReview = 4096;

enum BlockType : unsigned { BlockType_Stored, BlockType_Fixed, BlockType_Dynamic };
constexpr unsigned kBlockHeaderBits = 3;
constexpr std::size_t kStoredSizeBytes = 4;

constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLengthSymbol = 257;
constexpr unsigned kLongestMatchSymbol = 285;

/// A symbol that stands for a range of values, and the extra bits that pick one of them.
struct RangeSymbol {
    unsigned symbol;
    unsigned extra = 0;
    unsigned extraCount = 0;
};

/// Lengths and distances are coded like floating-point numbers: the symbol holds the magnitude and the `precision`
/// bits after the leading one, and the lower bits follow as they are. This gives the tables of section 3.2.5.
RangeSymbol splitValue(unsigned value, unsigned precision) {
    const unsigned extraCount = std::bit_width(value >> (precision + 1));
    return {(extraCount << precision) + (value >> extraCount), value & ((1U << extraCount) - 1), extraCount};
}

RangeSymbol lengthSymbol(unsigned length) {
    if (length == Match::kLongest)
        return {kLongestMatchSymbol};
    RangeSymbol split = splitValue(length - Match::kShortest, 2);
    split.symbol += kFirstLengthSymbol;
    return split;
}

RangeSymbol distanceSymbol(unsigned distance) {
    return splitValue(distance - 1, 1);
}

void put(BitWriter& out, const PrefixCode& code, RangeSymbol value) {
    const Codeword word = code[value.symbol];
    out.put(word.bits | value.extra << word.length, word.length + value.extraCount);
}

std::size_t blockBytes(std::size_t contentBits) {
    return (kBlockHeaderBits + contentBits + 7) / 8;
}

/// How a block tells its own two codes to the decoder (section 3.2.7): by the lengths of their codewords, with runs
/// shortened, and these again in a Huffman code.
class CodeDescription {
public:
    CodeDescription(const PrefixCode& literalsAndLengths, const PrefixCode& distances) {
        std::vector<std::uint8_t> lengths;
        m_literalsAndLengthsSent = appendLengths(lengths, literalsAndLengths);
        m_distancesSent = appendLengths(lengths, distances);
        for (auto run = lengths.begin(); run != lengths.end();) {
            const auto end = std::find_if(run, lengths.end(), [&](std::uint8_t length) { return length != *run; });
            addRun(*run, end - run);
            run = end;
        }

        std::array<std::uint32_t, std::size(kSendingOrder)> counts{};
        for (const RangeSymbol& item : m_items)
            ++counts[item.symbol];
        m_code = huffmanCode(counts, kLongestOwnCodeword);
        while (m_ownLengthsSent > kFewestOwnLengths && m_code[kSendingOrder[m_ownLengthsSent - 1]].length == 0)
            --m_ownLengthsSent;
    }

    std::size_t bits() const {
        std::size_t total = 5 + 5 + 4 + 3 * m_ownLengthsSent;
        for (const RangeSymbol& item : m_items)
            total += m_code[item.symbol].length + item.extraCount;
        return total;
    }

    void write(BitWriter& out) const {
        out.put(m_literalsAndLengthsSent - kFirstLengthSymbol, 5);
        out.put(m_distancesSent - 1, 5);
        out.put(m_ownLengthsSent - kFewestOwnLengths, 4);
        for (unsigned i = 0; i < m_ownLengthsSent; ++i)
            out.put(m_code[kSendingOrder[i]].length, 3);
        for (const RangeSymbol& item : m_items)
            put(out, m_code, item);
    }

private:
    struct Repeat {
        unsigned symbol;
        unsigned fewest;
        unsigned extraCount;
    };

    static constexpr Repeat kRepeatPrevious{16, 3, 2};
    static constexpr Repeat kFewZeros{17, 3, 3};
    static constexpr Repeat kManyZeros{18, 11, 7};
    static constexpr std::uint8_t kSendingOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    static constexpr unsigned kFewestOwnLengths = 4;
    static constexpr int kLongestOwnCodeword = 7;

    /// Leaves out the unused symbols at the end, and gives the number of the others.
    static unsigned appendLengths(std::vector<std::uint8_t>& lengths, const PrefixCode& code) {
        unsigned count = code.size();
        while (code[count - 1].length == 0)
            --count;
        for (unsigned symbol = 0; symbol < count; ++symbol)
            lengths.push_back(code[symbol].length);
        return count;
    }

    void addRun(unsigned length, unsigned count) {
        const auto coverWith = [&](const Repeat& repeat) {
            while (count >= repeat.fewest) {
                const unsigned extra = std::min(count - repeat.fewest, (1U << repeat.extraCount) - 1);
                m_items.push_back({repeat.symbol, extra, repeat.extraCount});
                count -= repeat.fewest + extra;
            }
        };
        if (length == 0) {
            coverWith(kManyZeros);
            coverWith(kFewZeros);
        } else {
            m_items.push_back({length});
            --count;
            coverWith(kRepeatPrevious);
        }
        m_items.insert(m_items.end(), count, {length});
    }

    unsigned m_literalsAndLengthsSent = 0;
    unsigned m_distancesSent = 0;
    unsigned m_ownLengthsSent = std::size(kSendingOrder);
    std::vector<RangeSymbol> m_items;
    PrefixCode m_code;
};

} // namespace

DeflateBlock::DeflateBlock() {
    // Section 3.2.6.
    std::vector<std::uint8_t> lengths(288, 8);
    std::fill(&lengths[144], &lengths[256], 9);
    std::fill(&lengths[256], &lengths[280], 7);
    m_fixedCodes = {canonicalCode(lengths), canonicalCode(std::vector<std::uint8_t>(32, 5))};
    m_tokens.reserve(kMostLiterals + kMostMatches);
    clear();
}

void DeflateBlock::clear() {
    m_tokens.clear();
    m_literalCount = m_extraBits = m_inputSize = 0;
    m_literalAndLengthCounts.fill(0);
    m_literalAndLengthCounts[kEndOfBlock] = 1;
    m_distanceCounts.fill(0);
    m_complete = false;
}

void DeflateBlock::addLiteral(std::uint8_t byte) {
    m_tokens.push_back({byte, 0});
    ++m_literalCount;
    ++m_literalAndLengthCounts[byte];
    if (m_inputSize < m_input.size())
        m_input[m_inputSize] = byte;
    ++m_inputSize;

    // A block that has compressed well and now fills with literals ends early, so that what follows gets fresh codes.
    if (m_literalCount % kLiteralsPerReview == 0)
        m_complete = matchCount() < m_literalCount && blockBytes(tokenBits(m_fixedCodes)) < m_inputSize / 2;
    else
        m_complete = m_literalCount == kMostLiterals;
}

void DeflateBlock::addMatch(Match match, const std::uint8_t* bytes) {
    m_tokens.push_back({static_cast<std::uint16_t>(match.length), static_cast<std::uint16_t>(match.distance)});
    const RangeSymbol length = lengthSymbol(match.length);
    const RangeSymbol distance = distanceSymbol(match.distance);
    ++m_literalAndLengthCounts[length.symbol];
    ++m_distanceCounts[distance.symbol];
    m_extraBits += length.extraCount + distance.extraCount;
    if (m_inputSize + match.length <= m_input.size())
        std::copy_n(bytes, match.length, &m_input[m_inputSize]);
    m_inputSize += match.length;
    m_complete = matchCount() == kMostMatches;
}

void DeflateBlock::write(BitWriter& out, bool isLast) const {
    const Codes ownCodes{huffmanCode(m_literalAndLengthCounts, kLongestCodeword),
                         huffmanCode(m_distanceCounts, kLongestCodeword)};
    const CodeDescription description(ownCodes.literalsAndLengths, ownCodes.distances);
    const std::size_t dynamicBytes = blockBytes(description.bits() + tokenBits(ownCodes));
    const std::size_t fixedBytes = blockBytes(tokenBits(m_fixedCodes));

    out.put(isLast ? 1 : 0, 1);
    if (m_inputSize <= m_input.size() && m_inputSize + kStoredSizeBytes <= std::min(fixedBytes, dynamicBytes)) {
        out.put(BlockType_Stored, 2);
        writeStored(out);
    } else if (fixedBytes <= dynamicBytes) {
        out.put(BlockType_Fixed, 2);
        writeTokens(out, m_fixedCodes);
    } else {
        out.put(BlockType_Dynamic, 2);
        description.write(out);
        writeTokens(out, ownCodes);
    }
}

std::size_t DeflateBlock::tokenBits(const Codes& codes) const {
    return codedBits(m_literalAndLengthCounts, codes.literalsAndLengths) + codedBits(m_distanceCounts, codes.distances)
           + m_extraBits;
}

void DeflateBlock::writeTokens(BitWriter& out, const Codes& codes) const {
    for (const Token token : m_tokens) {
        if (token.distance == 0) {
            put(out, codes.literalsAndLengths, {token.lengthOrByte});
        } else {
            put(out, codes.literalsAndLengths, lengthSymbol(token.lengthOrByte));
            put(out, codes.distances, distanceSymbol(token.distance));
        }
    }
    put(out, codes.literalsAndLengths, {kEndOfBlock});
}

void DeflateBlock::writeStored(BitWriter& out) const {
    out.padToByte();
    out.put(m_inputSize, 16);
    out.put(m_inputSize ^ 0xFFFF, 16);
    for (std::size_t i = 0; i < m_inputSize; ++i)
        out.put(m_input[i], 8);
}

} // namespace lumvara::zip
