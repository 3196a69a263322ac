#include "platform/debug_output.h"

#include "platform/unicode.h"

#include <unistd.h>

namespace lumvara::platform {

DebugOutput::DebugOutput() : m_standardError(STDERR_FILENO) {}

void DebugOutput::writeDebugOutput(std::string_view text) {
    // One write, so that the line is not mixed with the host's, and none through the host's stream, whose lock a
    // blocked writer would keep.
    std::string line = m_lineCut ? "\n" : "";
    line += utf16ToUtf8(utf8ToUtf16(text));
    line += '\n';
    const std::size_t shown = m_standardError.write(line.data(), line.size());
    // A line that is cut short still gets its line break, at once where there is room for it and else before the next
    // line, so that the next line shown begins a line of its own.
    if (shown > 0)
        m_lineCut = line[shown - 1] != '\n';
    if (m_lineCut)
        m_lineCut = m_standardError.write("\n", 1) == 0;
}

} // namespace lumvara::platform
