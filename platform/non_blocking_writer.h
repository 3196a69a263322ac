#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumvara::platform {

/// Writes to a descriptor of the host's, which the host may point at any file at any time, without ever waiting for
/// it, and without a signal to the host. Its open file is the host's, and may be shared with other processes, so its
/// flags stay as they are. For a file that cannot be written so, such as a terminal, the writer opens a description of
/// its own, which it keeps while the descriptor names that file and closes when it goes. A forked child gets none of
/// these. One thread at a time.
class NonBlockingWriter {
public:
    /// The descriptor stays the host's: it is neither closed nor changed.
    explicit NonBlockingWriter(int descriptor) : m_descriptor(descriptor) {}
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;
    ~NonBlockingWriter();

    /// Writes what the file takes at once, and gives the number of bytes written. A regular file takes them all, or
    /// fails as `writeToDescriptor` does; a full pipe, socket or terminal may take a part of them or none. Each call
    /// writes through a copy of the descriptor, so it writes nothing while there is no descriptor to spare. Where no
    /// copy or description of its own could be had, the next call tries again.
    std::size_t write(const void* data, std::size_t bytes);

private:
    /// Tells apart the files that are open.
    struct FileId {
        std::uint32_t type = 0; ///< The kind of file.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t special = 0;  ///< The device that a device file stands for.
        std::uint64_t terminal = 0; ///< The terminal behind a terminal's file, which for some files is not `special`.
        bool operator==(const FileId&) const = default;
    };

    static std::optional<FileId> identify(int descriptor);
    /// For `file`, which the descriptor `named` names.
    void openOwn(int named, const FileId& file);
    void forgetOwn();

    int m_descriptor;
    int m_own = -1;   ///< Our own description, or -1 while there is none.
    FileId m_ownFile; ///< The file that `m_own` is for.
};

} // namespace lumvara::platform
