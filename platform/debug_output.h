#pragma once

#include "platform/non_blocking_writer.h"

#include <string_view>

namespace lumvara::platform {

/// Shows lines on standard error, which stands for the debugger output here. Nobody need read it, and the host may
/// point it anywhere at any time, so it is never waited for, and no write of it sends the host a signal. Whatever this
/// keeps open is closed when it goes, and a forked child does not inherit it. One thread at a time.
class DebugOutput {
public:
    DebugOutput();

    /// Shows a UTF-8 text and a line break, or as much of them as standard error takes at once. Invalid text gives an
    /// empty line.
    void writeDebugOutput(std::string_view text);

private:
    NonBlockingWriter m_standardError;
    bool m_lineCut = false; ///< What was shown last ends inside a line.
};

} // namespace lumvara::platform
