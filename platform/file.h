#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvara::platform {

/// Whether a symbolic link at the end of a path is followed.
enum class Links { Follow, Refuse };

/// What opening for writing does about a file that is, or is not, there.
enum class WriteMode {
    CreateNew,        ///< Fails when anything has that name.
    CreateOrTruncate, ///< The file is empty afterwards.
    OpenOrCreate,     ///< An existing file keeps its content.
    OpenExisting,     ///< Fails when there is no such file.
};

/// Times are seconds since 1970-01-01 UTC.
struct FileInfo {
    std::uint64_t size = 0;
    std::int64_t accessed = 0;
    std::int64_t modified = 0;
    std::int64_t created = 0; ///< The same as `modified` where the file system does not record it.
    bool readOnly = false;    ///< Its owner may not write to it.
};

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

    /// Takes over a descriptor. This and `descriptor` are for the rest of this layer.
    explicit File(int descriptor);
    int descriptor() const { return m_descriptor; }

    /// The result is not open when the file cannot be read.
    static File openForReading(std::u16string_view path, Links links = Links::Follow);

    /// Opens for reading and writing, at the start of the file. A symbolic link is refused, and a new file is for the
    /// user alone.
    static File openForWriting(std::u16string_view path, WriteMode mode);

    explicit operator bool() const { return m_descriptor >= 0; }

    std::optional<std::uint64_t> size() const;
    std::optional<FileInfo> info() const;

    /// Whether the file still has a name and at least `length` bytes. Bytes written beyond its end, or to a file that
    /// someone has deleted, are lost, though the writing itself succeeds.
    bool keeps(std::uint64_t length) const;

    /// Reads from the current position and gives the number of bytes read, which is short only at the end of the
    /// file; nothing on an error.
    std::optional<std::size_t> read(void* buffer, std::size_t bytes);

    /// Writes all of the bytes at the current position. A full disk or the process's limit on file sizes is a failure
    /// like any other, after which some of the bytes may have been written.
    bool write(const void* data, std::size_t bytes);

    /// Writes all of the bytes at a position and leaves the current one, but only where the file already has bytes: a
    /// file that has become shorter is not extended, and nothing is written. One that someone cuts short during the
    /// call is extended to the end of these bytes, with a gap of zeros before them, which only its length then shows.
    bool overwrite(std::uint64_t position, const void* data, std::size_t bytes);

    /// Moves to a position counted from the start.
    bool seek(std::uint64_t position);

    /// Cuts the file or extends it with zeros. The position stays.
    bool truncate(std::uint64_t newSize);

    /// Makes the file at least this long, and sets its blocks aside so that a full disk cannot fail a later write.
    bool reserve(std::uint64_t bytes);

    /// Closes early, for those who need to know: some file systems report a failed write only now.
    bool close();

private:
    static File openRegular(std::u16string_view path, int flags);

    int m_descriptor = -1;
};

/// Like `File::write`, for a descriptor that is not ours. A pipe that nobody reads is one more failure.
bool writeToDescriptor(int descriptor, const void* data, std::size_t bytes);

/// The bytes of a file as they are; nothing when it cannot be read.
std::optional<std::string> readFile(std::u16string_view path);

/// The number, written in `base`, of the first line "<field>:<blanks><number>" that follows in a file such as those of
/// /proc; nothing where there is no such line or its number is not whole. Lines of any length are read, and nothing is
/// allocated or thrown: this serves where memory has run out, and while a signal mask waits to be restored.
std::optional<std::uint64_t> readStatusField(File& file, std::string_view field, int base) noexcept;

/// Like `readStatusField`, of the calling thread's status in /proc, such as its "SigPnd" or "Seccomp" field.
std::optional<std::uint64_t> readThreadStatus(std::string_view field, int base) noexcept;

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
