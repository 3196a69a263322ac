#include "platform/file.h"

#include "platform/path.h"
#include "platform/unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace lumvara::platform {
namespace {

/// The type bits of what the path leads to; 0 when there is nothing.
mode_t typeOf(std::u16string_view path) {
    struct stat status {};
    return ::stat(nativePath(path).c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

} // namespace

File::~File() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

File File::openForReading(std::u16string_view path) {
    // Without O_NONBLOCK, opening a pipe would wait for its writer.
    File file(::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!file || ::fstat(file.m_descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return file;
}

std::optional<std::uint64_t> File::size() const {
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        return std::nullopt;
    return status.st_size;
}

// NOLINTNEXTLINE(readability-make-member-function-const): it moves the file position
std::optional<std::size_t> File::read(void* buffer, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t count = ::read(m_descriptor, static_cast<char*>(buffer) + done, bytes - done);
        if (count == 0)
            break;
        if (count > 0)
            done += count;
        else if (errno != EINTR)
            return std::nullopt;
    }
    return done;
}

std::optional<std::string> readFile(std::u16string_view path) {
    File file = File::openForReading(path);
    const auto size = file.size();
    if (!size)
        return std::nullopt;
    std::string content(*size, '\0');
    const auto count = file.read(content.data(), content.size());
    if (!count)
        return std::nullopt;
    content.resize(*count);
    return content;
}

std::optional<std::string> readTextFile(std::u16string_view path) {
    auto content = readFile(path);
    if (content) {
        std::string& text = *content;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r' || text[i + 1] != '\n')
                text[kept++] = text[i];
        }
        text.resize(kept);
    }
    return content;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool pathExists(std::u16string_view path) {
    return typeOf(path) != 0;
}

bool fileExists(std::u16string_view path) {
    return typeOf(path) == S_IFREG;
}

bool folderExists(std::u16string_view path) {
    return typeOf(path) == S_IFDIR;
}

std::vector<std::u16string> listFolder(std::u16string_view folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(nativePath(folder).c_str()), ::closedir);
    if (!listing)
        return {};
    std::vector<std::u16string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::u16string name = utf8ToUtf16(entry->d_name);
        if (!name.empty() && name != u"." && name != u"..")
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace lumvara::platform
