/*
 * Joins and splits UTF-16 paths purely as text, at '/', without asking the file system.
 */
#include "platform/path.h"

#include "platform/unicode.h"

namespace lumvara::platform {
namespace {

constexpr char16_t kSeparator = u'/';

} // namespace

std::u16string joinPath(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    // Added unconditionally: an empty folder and "b" give "/b", an absolute path.
    path += kSeparator;
    path += name;
    return path;
}

std::u16string_view folderOf(std::u16string_view path) {
    const auto last = path.rfind(kSeparator);
    // Both "/a" and "a" give an empty folder.
    return path.substr(0, last == std::u16string_view::npos ? 0 : last);
}

std::u16string_view fileNameOf(std::u16string_view path) {
    const auto last = path.rfind(kSeparator);
    return last == std::u16string_view::npos ? path : path.substr(last + 1);
}

bool isAbsolutePath(std::u16string_view path) {
    return path.starts_with(kSeparator);
}

std::string nativePath(std::u16string_view path) {
    // A system call would stop at the zero and act on the shorter path before it.
    return path.find(u'\0') == std::u16string_view::npos ? utf16ToUtf8(path) : std::string();
}

} // namespace lumvara::platform
