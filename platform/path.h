#pragma once

#include <string>
#include <string_view>

/// The seam to the operating system. Paths are UTF-16 on both sides of it. Failures are reported by the result; the
/// only exception that leaves this layer is `std::bad_alloc`.
namespace lumvara::platform {

std::u16string joinPath(std::u16string_view folder, std::u16string_view name);

/// The text before the last separator; empty when there is none.
std::u16string_view folderOf(std::u16string_view path);

/// The text after the last separator; the whole path when there is none.
std::u16string_view fileNameOf(std::u16string_view path);

bool isAbsolutePath(std::u16string_view path);

/// The form that system calls take. A path that is not valid UTF-16 or holds a zero gives the empty string, which
/// names no file.
std::string nativePath(std::u16string_view path);

} // namespace lumvara::platform
