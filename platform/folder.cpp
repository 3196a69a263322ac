#include "platform/folder.h"

#include "platform/file.h"
#include "platform/path.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace lumvara::platform {

FolderEntry inspectEntry(std::u16string_view path) {
    struct stat status {};
    if (::lstat(nativePath(path).c_str(), &status) != 0)
        return {};
    if (S_ISREG(status.st_mode))
        return {EntryKind::File, static_cast<std::uint64_t>(status.st_size)};
    return {S_ISDIR(status.st_mode) ? EntryKind::Folder : EntryKind::Other};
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
