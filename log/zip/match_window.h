#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace lumvara::zip {

/// Fills a buffer with the next bytes of a stream and gives their number, which is short only at the end.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t>)>;

/// A repetition of the bytes that stand `distance` back. Length 0 means that there is none.
struct Match {
    static constexpr unsigned kShortest = 3;
    static constexpr unsigned kLongest = 258;

    explicit operator bool() const { return length > 0; }

    unsigned length = 0;
    unsigned distance = 0;
};

/// The stretch of the input around a cursor, with an index in which to find earlier copies of what lies ahead.
class MatchWindow {
public:
    /// Starts on a new stream.
    void reset();

    /// Makes sure that the longest match fits ahead of the cursor, as far as the input goes. False once the cursor is
    /// at its end.
    bool fill(const ByteSource& source) {
        if (m_end - m_cursor <= kLookahead && !m_exhausted)
            readMore(source);
        return m_cursor < m_end;
    }

    const std::uint8_t* cursor() const { return &m_bytes[m_cursor]; }
    void advance(unsigned bytes) { m_cursor += bytes; }

    Match matchAtCursor() { return search(m_cursor, 0); }

    /// A match that starts one byte after the cursor, if there is one longer than `length`.
    Match longerMatchAtNext(unsigned length) { return search(m_cursor + 1, length); }

private:
    /// A place in `m_bytes`. In the index 0 stands for "nowhere", so the very first byte is never referred to.
    using Place = std::uint16_t;

    static constexpr unsigned kHalf = 32768;
    static constexpr unsigned kLookahead = 262;
    static constexpr unsigned kFarthest = kHalf - kLookahead;
    static constexpr unsigned kHashCount = 1U << 15;

    void readMore(const ByteSource& source);
    unsigned hashAt(unsigned place) const;
    Match search(unsigned place, unsigned lengthToBeat);

    unsigned m_cursor = 0;
    unsigned m_end = 0;
    unsigned m_indexedEnd = 0;
    bool m_exhausted = false;

    /// Bytes are compared a word at a time, so there is a word to spare at the end.
    std::array<std::uint8_t, std::size_t{2} * kHalf + sizeof(std::uint64_t)> m_bytes{};
    /// By hash: the last place whose three bytes have it.
    std::array<Place, kHashCount> m_latest{};
    /// By place, modulo `kHalf`: the one before it with the same hash.
    std::array<Place, kHalf> m_earlier{};
};

} // namespace lumvara::zip
