#include "log/zip/match_window.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace lumvara::zip {
namespace {

/// How many earlier places a search tries, and how many when it only has to improve on a good match.
constexpr unsigned kTries = 1024;
constexpr unsigned kTriesAfterGoodMatch = kTries / 4;
constexpr unsigned kGoodLength = 32;

/// From farther back, the shortest match takes more bits than its three literals.
constexpr unsigned kFarthestForShortest = 4096;

static_assert(std::endian::native == std::endian::little, "the first byte of a word is taken to be its lowest");

template <typename Word>
Word wordAt(const std::uint8_t* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

/// The number of equal bytes at the start of both, up to `limit`. It may read seven bytes more.
unsigned commonLength(const std::uint8_t* first, const std::uint8_t* second, unsigned limit) {
    for (unsigned length = 0; length < limit; length += sizeof(std::uint64_t)) {
        if (const auto difference = wordAt<std::uint64_t>(first + length) ^ wordAt<std::uint64_t>(second + length))
            return std::min(limit, length + std::countr_zero(difference) / 8);
    }
    return limit;
}

} // namespace

void MatchWindow::reset() {
    m_cursor = m_end = m_indexedEnd = 0;
    m_exhausted = false;
    m_latest.fill(0);
}

void MatchWindow::readMore(const ByteSource& source) {
    if (m_end == 2 * kHalf) {
        std::memcpy(m_bytes.data(), &m_bytes[kHalf], kHalf);
        m_cursor -= kHalf;
        m_end -= kHalf;
        m_indexedEnd -= kHalf;
        const auto moveDown = [](Place place) { return static_cast<Place>(std::max<Place>(place, kHalf) - kHalf); };
        std::transform(m_latest.begin(), m_latest.end(), m_latest.begin(), moveDown);
        std::transform(m_earlier.begin(), m_earlier.end(), m_earlier.begin(), moveDown);
    }
    m_end += source({&m_bytes[m_end], 2 * kHalf - m_end});
    m_exhausted = m_end < 2 * kHalf;
}

unsigned MatchWindow::hashAt(unsigned place) const {
    return (m_bytes[place] << 10 ^ m_bytes[place + 1] << 5 ^ m_bytes[place + 2]) % kHashCount;
}

Match MatchWindow::search(unsigned place, unsigned lengthToBeat) {
    const unsigned limit = std::min(Match::kLongest, m_end - place);
    Match best{std::max(lengthToBeat, Match::kShortest - 1), 0};
    if (best.length >= limit)
        return {};

    for (unsigned passed = m_indexedEnd; passed < place; ++passed)
        m_earlier[passed % kHalf] = std::exchange(m_latest[hashAt(passed)], static_cast<Place>(passed));
    m_indexedEnd = place;

    const std::uint8_t* const ahead = &m_bytes[place];
    const unsigned oldest = place > kFarthest ? place - kFarthest : 1;
    unsigned triesLeft = lengthToBeat >= kGoodLength ? kTriesAfterGoodMatch : kTries;
    for (unsigned candidate = m_latest[hashAt(place)]; candidate >= oldest && triesLeft > 0;
         candidate = m_earlier[candidate % kHalf], --triesLeft) {
        // A longer match agrees in the four bytes up to the first new one, and few candidates do.
        const std::uint8_t* const behind = &m_bytes[candidate];
        if (best.length >= Match::kShortest
            && wordAt<std::uint32_t>(behind + best.length - 3) != wordAt<std::uint32_t>(ahead + best.length - 3))
            continue;
        const unsigned length = commonLength(behind, ahead, limit);
        if (length > best.length) {
            best = {length, place - candidate};
            if (length == limit)
                break;
        }
    }

    if (best.distance == 0 || (best.length == Match::kShortest && best.distance > kFarthestForShortest))
        return {};
    return best;
}

} // namespace lumvara::zip
