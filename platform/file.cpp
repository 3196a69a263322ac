#include "platform/file.h"

#include "platform/path.h"
#include "platform/unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

namespace lumvara::platform {
namespace {

/// The type bits of what the path leads to; 0 when there is nothing.
mode_t typeOf(std::u16string_view path) {
    struct stat status {};
    return ::stat(nativePath(path).c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

int flagsOf(WriteMode mode) {
    switch (mode) {
    case WriteMode::CreateNew:
        return O_CREAT | O_EXCL;
    case WriteMode::CreateOrTruncate:
        return O_CREAT | O_TRUNC;
    case WriteMode::OpenOrCreate:
        return O_CREAT;
    case WriteMode::OpenExisting:
        break;
    }
    return 0;
}

/// Runs a call that may make a file longer, and gives 0 or an error number. Passing the limit on file sizes, or writing
/// to a broken pipe, also sends the calling thread a signal that would end the host, so those signals are held back
/// meanwhile and then discarded.
template <typename Call>
int growFile(Call call) {
    sigset_t signals;
    sigset_t previous;
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGXFSZ);
    ::sigaddset(&signals, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &signals, &previous);
    int error = call();
    while (error == EINTR)
        error = call();
    if (error == EFBIG || error == EPIPE) {
        const timespec noWait{};
        ::sigdelset(&signals, error == EFBIG ? SIGPIPE : SIGXFSZ);
        ::sigtimedwait(&signals, nullptr, &noWait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

/// Hands `writePart` the number of bytes written so far until all are or it fails, and gives the number written.
template <typename WritePart>
std::size_t writeParts(std::size_t bytes, WritePart writePart) {
    std::size_t done = 0;
    growFile([&] {
        while (done < bytes) {
            const ssize_t count = writePart(done);
            if (count <= 0)
                return count < 0 ? errno : EIO;
            done += static_cast<std::size_t>(count);
        }
        return 0;
    });
    return done;
}

/// Says whether all of the bytes were written.
template <typename WritePart>
bool writeAll(std::size_t bytes, WritePart writePart) {
    return writeParts(bytes, writePart) == bytes;
}

/// A descriptor of ours that is not a standard stream: in a host that has closed its standard streams, what is written
/// to one of them must not end up in a file of ours.
int aboveStandardStreams(int descriptor) {
    if (descriptor < 0 || descriptor > STDERR_FILENO)
        return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

/// Opens anew the file that a descriptor names, as its path would, so that the result has an open file description of
/// its own, on which nothing waits. Pipes, FIFOs and terminals can be opened so; sockets cannot. Gives -1 where it
/// cannot, and also for the terminals' multiplexer, which would give a new terminal instead, and when the descriptor
/// has meanwhile been pointed elsewhere.
int openAgainWithoutWaiting(int descriptor, const struct stat& named) {
    const dev_t terminalMultiplexer = makedev(5, 2);
    if (S_ISCHR(named.st_mode) && named.st_rdev == terminalMultiplexer)
        return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    const int own = aboveStandardStreams(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (own >= 0
        && (::fstat(own, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino
            || opened.st_rdev != named.st_rdev)) {
        ::close(own);
        return -1;
    }
    return own;
}

} // namespace

File::File(int descriptor) : m_descriptor(aboveStandardStreams(descriptor)) {}

File::~File() {
    close();
}

File File::openForReading(std::u16string_view path, Links links) {
    return openRegular(path, O_RDONLY | (links == Links::Refuse ? O_NOFOLLOW : 0));
}

File File::openForWriting(std::u16string_view path, WriteMode mode) {
    return openRegular(path, O_RDWR | O_NOFOLLOW | flagsOf(mode));
}

File File::openRegular(std::u16string_view path, int flags) {
    // Without O_NONBLOCK, opening a pipe would wait for its writer.
    File file(::open(nativePath(path).c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, S_IRUSR | S_IWUSR));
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

bool File::keeps(std::uint64_t length) const {
    struct stat status {};
    return ::fstat(m_descriptor, &status) == 0 && status.st_nlink > 0
           && static_cast<std::uint64_t>(status.st_size) >= length;
}

std::optional<FileInfo> File::info() const {
    struct statx status {};
    if (::statx(m_descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return std::nullopt;
    return FileInfo{.size = status.stx_size,
                    .accessed = status.stx_atime.tv_sec,
                    .modified = status.stx_mtime.tv_sec,
                    .created = (status.stx_mask & STATX_BTIME ? status.stx_btime : status.stx_mtime).tv_sec,
                    .readOnly = (status.stx_mode & S_IWUSR) == 0};
}

// NOLINTBEGIN(readability-make-member-function-const): these change the file or its position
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

bool File::write(const void* data, std::size_t bytes) {
    return writeToDescriptor(m_descriptor, data, bytes);
}

bool File::overwrite(std::uint64_t position, const void* data, std::size_t bytes) {
    // Whoever cuts the file between these calls has it extended again, with a gap, but nothing crashes.
    const auto end = size();
    return end && position + bytes <= *end && writeAll(bytes, [&](std::size_t done) {
               return ::pwrite(m_descriptor, static_cast<const char*>(data) + done, bytes - done,
                               static_cast<off_t>(position + done));
           });
}

bool File::seek(std::uint64_t position) {
    return ::lseek(m_descriptor, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool File::truncate(std::uint64_t newSize) {
    return growFile([&] { return ::ftruncate(m_descriptor, static_cast<off_t>(newSize)) == 0 ? 0 : errno; }) == 0;
}

bool File::reserve(std::uint64_t bytes) {
    return growFile([&] { return ::posix_fallocate(m_descriptor, 0, static_cast<off_t>(bytes)); }) == 0;
}
// NOLINTEND(readability-make-member-function-const)

bool File::close() {
    return m_descriptor >= 0 && ::close(std::exchange(m_descriptor, -1)) == 0;
}

bool writeToDescriptor(int descriptor, const void* data, std::size_t bytes) {
    return writeAll(bytes, [&](std::size_t done) {
        return ::write(descriptor, static_cast<const char*>(data) + done, bytes - done);
    });
}

NonBlockingWriter::~NonBlockingWriter() {
    forgetOwn();
}

std::size_t NonBlockingWriter::write(const void* data, std::size_t bytes) {
    struct stat named {};
    if (::fstat(m_descriptor, &named) != 0) {
        forgetOwn();
        return 0;
    }
    // A description of ours would keep its file open, so that the host's reader, or a terminal's, would not see the
    // end when the host lets go of it. So one is kept only as long as the descriptor names its file, and only for a
    // file that needs it.
    const FileId file{named.st_dev, named.st_ino, named.st_rdev};
    if (m_ownFile != file)
        forgetOwn();
    if (S_ISREG(named.st_mode))
        return writeToDescriptor(m_descriptor, data, bytes) ? bytes : 0;
    return writeParts(bytes, [&](std::size_t done) -> ssize_t {
        const char* const part = static_cast<const char*>(data) + done;
        const std::size_t size = bytes - done;
        if (S_ISSOCK(named.st_mode))
            return ::send(m_descriptor, part, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (!m_ownFile) {
            // Pipes and FIFOs take a flag on the call itself. Terminals, and the pipes of older systems, refuse it.
            iovec vector{const_cast<char*>(part), size};
            const ssize_t count = ::pwritev2(m_descriptor, &vector, 1, -1, RWF_NOWAIT);
            if (count >= 0 || errno != EOPNOTSUPP)
                return count;
            m_own = openAgainWithoutWaiting(m_descriptor, named);
            m_ownFile = file;
        }
        // Where no description of our own can be had, the bytes are not written: the host's own description must not
        // be given O_NONBLOCK, which would change it for the host too, and `poll` may find room for less than the
        // bytes, after which `write` would wait.
        if (m_own < 0) {
            errno = EAGAIN;
            return -1;
        }
        return ::write(m_own, part, size);
    });
}

void NonBlockingWriter::forgetOwn() {
    if (m_own >= 0)
        ::close(m_own);
    m_own = -1;
    m_ownFile.reset();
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
