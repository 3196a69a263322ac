// What is in folders, as opposed to what is in files.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumvara::platform {

enum class EntryKind { Missing, File, Folder, Other };

struct FolderEntry {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t size = 0;
    std::int64_t modified = 0; ///< Nanoseconds since 1970-01-01 UTC, as finely as the file system keeps them.
};

/// What has that name. A symbolic link is not followed: it is `Other`.
FolderEntry inspectEntry(std::u16string_view path);

/// Makes a folder and its missing parents, for the user alone. A folder that exists counts as made.
bool makeDirectories(std::u16string_view path);

/// Removes the name, never what a symbolic link leads to.
bool removeFile(std::u16string_view path);

bool removeEmptyFolder(std::u16string_view path);

/// Replaces what is at `to`.
bool moveFile(std::u16string_view from, std::u16string_view to);

/// Sets the time of the last change of a file, or of a symbolic link itself, in nanoseconds since 1970-01-01 UTC. Only
/// a thread that runs under no filter of its system calls makes the call, as a filter may kill, trap or refuse it, and
/// the threads of a pass inherit the host's. False where the time was not set.
bool setModifiedTime(std::u16string_view path, std::int64_t modified);

struct DiskSpace {
    std::uint32_t totalMB = 0;
    std::uint32_t freeMB = 0;
};

/// The figures, in MiB, of the disk that holds the path or would hold it; zeros when they cannot be had.
DiskSpace getDiskSpaceMB(std::u16string_view path);

} // namespace lumvara::platform
