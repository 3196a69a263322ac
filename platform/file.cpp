#include "platform/file.h"

#include "platform/path.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "platform/writing.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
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

/// Opens a regular file by the path that system calls take. Without O_NONBLOCK, opening a pipe would wait for its
/// writer.
File openRegularFile(const char* path, int flags) {
    File file(::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, S_IRUSR | S_IWUSR));
    struct stat status {};
    if (!file || ::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return file;
}

/// The number after the colon of a status line, past blanks, which must be all that follows.
std::optional<std::uint64_t> numberOf(std::string_view value, int base) {
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number, base);
    if (error != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return number;
}

/// Holds back, while it lives, the signals that a write may send the calling thread.
class WriteSignalsHeld {
public:
    WriteSignalsHeld() {
        sigset_t signals;
        ::sigemptyset(&signals);
        ::sigaddset(&signals, SIGXFSZ);
        ::sigaddset(&signals, SIGPIPE);
        ::sigaddset(&signals, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &signals, &m_previous);
    }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;
    ~WriteSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous{};
};

/// The signal that a write which failed with `error` raised, if any. A failure need not raise it, as a file at the
/// largest size that its file system allows shows.
constexpr int signalRaisedBy(int error) {
    return error == EFBIG ? SIGXFSZ : error == EPIPE ? SIGPIPE : 0;
}

/// Which of the signals that a write raises are pending for the calling thread itself as this is made, rather than for
/// the whole process. One is taken to be where the thread's own cannot be found out.
class PendingForThisThread {
public:
    PendingForThisThread() {
        ::sigemptyset(&m_signals);
        sigset_t pending;
        if (::sigpending(&pending) != 0)
            return;
        for (const int signal : {SIGPIPE, SIGXFSZ}) {
            if (::sigismember(&pending, signal) == 1 && isForThisThread(signal))
                ::sigaddset(&m_signals, signal);
        }
    }

    bool has(int signal) const { return ::sigismember(&m_signals, signal) == 1; }

private:
    static bool isForThisThread(int signal) {
        const std::optional<std::uint64_t> threads = readThreadStatus("SigPnd", 16);
        return !threads || (*threads >> (signal - 1) & 1) != 0;
    }

    sigset_t m_signals{};
};

/// Takes a signal that is held back and pending for the calling thread, so that it is never delivered.
void takeBack(int signal) {
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    const timespec noWait{};
    ::sigtimedwait(&only, nullptr, &noWait);
}

} // namespace

int withoutSignals(int (*call)(void* context), void* context) {
    const WriteSignalsHeld held;
    const PendingForThisThread before;
    int error = call(context);
    for (int tries = 1; isWorthRetrying(error, tries);)
        error = call(context);
    const int raised = signalRaisedBy(error);
    if (raised != 0 && !before.has(raised) && PendingForThisThread().has(raised))
        takeBack(raised);
    return error;
}

int aboveStandardStreams(int descriptor) {
    if (descriptor < 0 || descriptor > STDERR_FILENO)
        return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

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
    return openRegularFile(nativePath(path).c_str(), flags);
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
    int tries = 0;
    while (done < bytes) {
        const ssize_t count = ::read(m_descriptor, static_cast<char*>(buffer) + done, bytes - done);
        if (count == 0)
            break;
        if (count > 0)
            done += count;
        else if (!isWorthRetrying(errno, tries))
            return std::nullopt;
    }
    return done;
}

bool File::write(const void* data, std::size_t bytes) {
    return writeToDescriptor(m_descriptor, data, bytes);
}

bool File::overwrite(std::uint64_t position, const void* data, std::size_t bytes) {
    // Whoever cuts the file between these calls has it extended again, with a gap before these bytes, but nothing
    // crashes. Only the file's length afterwards can tell.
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
    return withoutSignals([&] { return ::ftruncate(m_descriptor, static_cast<off_t>(newSize)) == 0 ? 0 : errno; }) == 0;
}

bool File::reserve(std::uint64_t bytes) {
    const int error = withoutSignals([&] { return ::posix_fallocate(m_descriptor, 0, static_cast<off_t>(bytes)); });
    if (error == 0 || error == ENOSPC || error == EFBIG)
        return error == 0;
    // A filter of system calls may refuse the call, as a file system without it would. Zeros written past the end
    // take the room just the same; the bytes that are there stay.
    static constexpr char kZeros[1 << 16] = {};
    const auto end = size();
    if (!end)
        return false;
    for (std::uint64_t at = *end; at < bytes;) {
        const std::size_t part = std::min<std::uint64_t>(sizeof kZeros, bytes - at);
        if (!writeAll(part, [&](std::size_t done) {
                return ::pwrite(m_descriptor, kZeros + done, part - done, static_cast<off_t>(at + done));
            })) {
            truncate(*end);
            return false;
        }
        at += part;
    }
    return true;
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

std::optional<std::string> readFile(std::u16string_view path) {
    File file = File::openForReading(path);
    const auto size = file.size();
    if (!size)
        return std::nullopt;
    // The files that the system makes up as they are read give no size, so the end is where reading ends.
    std::string content;
    std::size_t done = 0;
    for (std::size_t room = *size + 1; done == content.size(); room = content.size()) {
        content.resize(done + room);
        const auto count = file.read(content.data() + done, room);
        if (!count)
            return std::nullopt;
        done += *count;
    }
    content.resize(done);
    return content;
}

std::optional<std::uint64_t> readStatusField(File& file, std::string_view field, int base) noexcept {
    // The file comes in pieces of the buffer, each taken line by line. A line that does not fit is not one of the short
    // ones that hold a number, and is skipped.
    std::array<char, 1024> buffer;
    std::size_t kept = 0; // The start of a line that the last piece cut off.
    bool skipping = false;
    for (;;) {
        const std::optional<std::size_t> count = file.read(buffer.data() + kept, buffer.size() - kept);
        if (!count || *count == 0)
            return std::nullopt;
        std::string_view text(buffer.data(), kept + *count);
        for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            if (!std::exchange(skipping, false) && line.starts_with(field)
                && line.substr(field.size()).starts_with(':'))
                return numberOf(line.substr(field.size() + 1), base);
        }
        skipping = skipping || text.size() == buffer.size();
        kept = skipping ? 0 : text.size();
        std::memmove(buffer.data(), text.data(), kept);
    }
}

std::optional<std::uint64_t> readThreadStatus(std::string_view field, int base) noexcept {
    File status = openRegularFile("/proc/thread-self/status", O_RDONLY);
    return status ? readStatusField(status, field, base) : std::nullopt;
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
