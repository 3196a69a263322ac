#include "log/zip/deflate.h"

namespace lumvara::zip {
namespace {

/// A match of this length is taken without a look at the next byte.
constexpr unsigned kConvincingLength = 128;

} // namespace

void Deflater::compress(const ByteSource& source, const ByteSink& sink) {
    m_window.reset();
    m_block.clear();
    BitWriter out(sink);

    // A match is passed over, for one literal, as long as a longer one starts at the next byte.
    Match better;
    while (m_window.fill(source)) {
        if (m_block.isComplete()) {
            m_block.write(out, false);
            m_block.clear();
        }

        const Match match = better ? better : m_window.matchAtCursor();
        better = match && match.length < kConvincingLength ? m_window.longerMatchAtNext(match.length) : Match{};
        if (match && !better) {
            m_block.addMatch(match, m_window.cursor());
            m_window.advance(match.length);
        } else {
            m_block.addLiteral(*m_window.cursor());
            m_window.advance(1);
        }
    }
    m_block.write(out, true);
    out.finish();
}

} // namespace lumvara::zip
