#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvara::platform {

/// An open regular file, closed with the object and on exec. Pipes and devices are refused, so nothing here blocks
/// for ever.
class File {
public:
    File() = default;
    File(File&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    File& operator=(File other) noexcept {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    ~File();

    /// The result is not open when the file cannot be read.
    static File openForReading(std::u16string_view path);

    explicit operator bool() const { return m_descriptor >= 0; }

    std::optional<std::uint64_t> size() const;

    /// Reads from the current position and gives the number of bytes read, which is short only at the end of the
    /// file; nothing on an error.
    std::optional<std::size_t> read(void* buffer, std::size_t bytes);

private:
    explicit File(int descriptor) : m_descriptor(descriptor) {}

    int m_descriptor = -1;
};

/// The bytes of a file as they are; nothing when it cannot be read.
std::optional<std::string> readFile(std::u16string_view path);

/// Like `readFile`, but a carriage return before a line feed is dropped.
std::optional<std::string> readTextFile(std::u16string_view path);

/// The lines of a text, without their line feeds. A last line needs none, and one at the very end starts no new line.
std::vector<std::string_view> splitLines(std::string_view text);

/// These three follow symbolic links.
bool pathExists(std::u16string_view path);
bool fileExists(std::u16string_view path);
bool folderExists(std::u16string_view path);

/// The names in a folder, sorted, without "." and ".." and without those that are not valid UTF-8. Empty when the
/// folder cannot be listed.
std::vector<std::u16string> listFolder(std::u16string_view folder);

} // namespace lumvara::platform
