#include "platform/debug_output.h"

#include "platform/file.h"
#include "platform/unicode.h"

#include <unistd.h>

namespace lumvara::platform {

void writeDebugOutput(std::string_view text) {
    // One write, so that the line is not mixed with the host's, and none through the host's stream, whose lock a
    // blocked writer would keep. Nobody need read standard error, so a line that it cannot take at once is not shown.
    const std::string line = utf16ToUtf8(utf8ToUtf16(text)) + '\n';
    writeToDescriptorAtOnce(STDERR_FILENO, line.data(), line.size());
}

} // namespace lumvara::platform
