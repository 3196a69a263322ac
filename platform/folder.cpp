#include "platform/folder.h"

#include "platform/file.h"
#include "platform/path.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace lumvara::platform {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

} // namespace

FolderEntry inspectEntry(std::u16string_view path) {
    struct stat status {};
    if (::lstat(nativePath(path).c_str(), &status) != 0)
        return {};
    const std::int64_t modified = std::int64_t{status.st_mtim.tv_sec} * kNanosecondsPerSecond + status.st_mtim.tv_nsec;
    if (S_ISREG(status.st_mode))
        return {EntryKind::File, static_cast<std::uint64_t>(status.st_size), modified};
    return {S_ISDIR(status.st_mode) ? EntryKind::Folder : EntryKind::Other, 0, modified};
}

bool makeDirectories(std::u16string_view path) {
    const auto make = [path] { return ::mkdir(nativePath(path).c_str(), S_IRWXU) == 0 || folderExists(path); };
    return !path.empty() && (make() || (makeDirectories(folderOf(path)) && make()));
}

bool removeFile(std::u16string_view path) {
    return ::unlink(nativePath(path).c_str()) == 0;
}

bool removeEmptyFolder(std::u16string_view path) {
    return ::rmdir(nativePath(path).c_str()) == 0;
}

bool moveFile(std::u16string_view from, std::u16string_view to) {
    return std::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

bool setModifiedTime(std::u16string_view path, std::int64_t modified) {
    if (!runsUnfiltered())
        return false;
    // Floor division, so that a time before 1970 keeps its nanoseconds in range.
    const std::int64_t seconds = modified / kNanosecondsPerSecond - (modified % kNanosecondsPerSecond < 0 ? 1 : 0);
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = seconds, .tv_nsec = modified - seconds * kNanosecondsPerSecond}};
    return ::utimensat(AT_FDCWD, nativePath(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

DiskSpace getDiskSpaceMB(std::u16string_view path) {
    if (!isAbsolutePath(path))
        return {};
    while (!path.empty() && !pathExists(path))
        path = folderOf(path);
    struct statvfs disk {};
    if (::statvfs(path.empty() ? "/" : nativePath(path).c_str(), &disk) != 0)
        return {};
    const auto inMB = [&](std::uint64_t blocks) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>((blocks * disk.f_frsize) >> 20, UINT32_MAX));
    };
    // The blocks that are kept for the administrator are not free: a user's disk is full without them.
    return {inMB(disk.f_blocks), inMB(disk.f_bavail)};
}

} // namespace lumvara::platform
