#pragma once

#include "log/zip/deflate_block.h"
#include "log/zip/match_window.h"

namespace lumvara::zip {

/// Compresses streams in the deflate format of RFC 1951, with the effort that zip tools call level 8. It needs about
/// half a megabyte however long the stream is, so it belongs on the heap, and can be used again.
class Deflater {
public:
    /// Reads the source to its end and hands the whole compressed stream to the sink. To give up, let the source end.
    void compress(const ByteSource& source, const ByteSink& sink);

private:
    MatchWindow m_window;
    DeflateBlock m_block;
};

} // namespace lumvara::zip
