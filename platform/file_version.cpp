#include "platform/file_version.h"

#include "platform/file.h"

#include <charconv>

namespace lumvara::platform {

std::optional<FileVersion> readFileVersion(std::u16string_view path) {
    // With a line feed added, every number is followed by some character.
    const std::string text = readTextFile(std::u16string(path) + u".version").value_or("") + '\n';
    FileVersion version{};
    const char* next = text.data();
    for (std::size_t i = 0; i < version.size(); ++i) {
        const auto [end, error] = std::from_chars(next, text.data() + text.size(), version[i]);
        if (error != std::errc() || *end != (i + 1 < version.size() ? '.' : '\n'))
            return std::nullopt;
        next = end + 1;
    }
    return version;
}

} // namespace lumvara::platform
