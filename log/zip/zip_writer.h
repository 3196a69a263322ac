// Writes zip archives, for the housekeeping of finished logs:
//
//     ZipHandle archive = zipCreate(path, password);
//     const ZipResult added = zipAdd(archive, u"name in the archive", sourcePath);
//     const ZipResult closed = zipClose(std::move(archive));
//
// The archive holds the file only when both results are `ZipResult_Ok`. After a failure the archive's file stays, and
// is the caller's to remove. Nothing here logs, and the only exception is `std::bad_alloc`. One thread at a time may
// use a handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace lumvara {

/// The numbers are reported in usage events, so they do not change.
enum ZipResult : std::uint32_t {
    ZipResult_Ok = 0,
    ZipResult_SourceUnreadable = 0x200, ///< The source cannot be opened, or not be read to its end.
    ZipResult_WriteFailed = 0x400,      ///< Also: no randomness to encrypt with, or more than the format can hold.
    ZipResult_BadArgument = 0x10000,    ///< No handle, no source path, or an empty, invalid or overlong name.
    ZipResult_FailedEarlier = 0x40000,  ///< A write has failed before, so no further entry is taken.
    ZipResult_StoreFailed = 0x60000,    ///< The data of an uncompressed entry could not be written.
    ZipResult_SizeChanged = 0x4000000,  ///< An encrypted, uncompressed entry is not as long as its header says.
};

class ZipWriter;

struct ZipWriterDeleter {
    void operator()(ZipWriter* writer) const;
};

/// An archive being written. Dropping the handle without `zipClose` closes the file and leaves it unfinished.
using ZipHandle = std::unique_ptr<ZipWriter, ZipWriterDeleter>;

/// Creates or empties the file, which may not be a symbolic link; null on failure. An empty password means no
/// encryption.
ZipHandle zipCreate(std::u16string_view path, std::string_view password);

/// Adds a regular file; a symbolic link is refused. The name is stored as UTF-8, in at most 259 bytes, with "/" for
/// "\". The data is deflated unless the name ends like that of a compressed file. An entry that fails is left out of
/// the archive's directory.
[[nodiscard]] ZipResult zipAdd(const ZipHandle& handle, std::u16string_view nameInArchive,
                               std::u16string_view sourcePath);

/// Writes the directory and closes the file.
[[nodiscard]] ZipResult zipClose(ZipHandle handle);

} // namespace lumvara
