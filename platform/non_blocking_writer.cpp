#include "platform/non_blocking_writer.h"

#include "platform/file.h"
#include "platform/process.h"
#include "platform/writing.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumvara::platform {
namespace {

void closeOwnDescriptions() noexcept;

/// The descriptions that writers have of their own, which a forked child closes: a child that lives on, such as a
/// daemon, would else keep the host's terminal open long after the host has ended. There are several times as many as
/// there are writers.
constinit UninheritedDescriptors ownDescriptions(16, closeOwnDescriptions);

void closeOwnDescriptions() noexcept {
    ownDescriptions.closeInChild();
}

/// A copy of a descriptor of the host's, among our own descriptions for as long as it lives. It names the same open
/// file as the descriptor did when it was made, whatever the host points the descriptor at meanwhile. Invalid when
/// there was no descriptor or room to spare.
class ListedCopy {
public:
    explicit ListedCopy(int descriptor) {
        ownDescriptions.open([&] { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }, &m_copy);
    }
    ListedCopy(const ListedCopy&) = delete;
    ListedCopy& operator=(const ListedCopy&) = delete;
    ~ListedCopy() { ownDescriptions.close(m_copy); }

    int descriptor() const { return m_copy; }

private:
    int m_copy = -1;
};

} // namespace

NonBlockingWriter::~NonBlockingWriter() {
    forgetOwn();
}

std::size_t NonBlockingWriter::write(const void* data, std::size_t bytes) {
    // The host may point the descriptor elsewhere at any moment: a regular file found here may be a full pipe at the
    // write, which would wait for it. So the file is found, and written, through a copy that keeps naming it.
    const ListedCopy named(m_descriptor);
    const auto file = named.descriptor() >= 0 ? identify(named.descriptor()) : std::nullopt;
    // A description of ours would keep its file open, so that the host's reader, or a terminal's, would not see the
    // end when the host lets go of it. So one is kept only as long as the descriptor names its file, and only for a
    // file that needs it.
    if (m_own >= 0 && file != m_ownFile)
        forgetOwn();
    if (!file)
        return 0;
    const char* const text = static_cast<const char*>(data);
    if (file->type == S_IFREG)
        return writeToDescriptor(named.descriptor(), data, bytes) ? bytes : 0;
    if (file->type == S_IFSOCK) {
        // Sent so, nothing raises a signal.
        std::size_t done = 0;
        writeEachPart(done, bytes, [&](std::size_t sent) {
            return ::send(named.descriptor(), text + sent, bytes - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        });
        return done;
    }
    return writeParts(bytes, [&](std::size_t done) -> ssize_t {
        if (m_own < 0) {
            // Pipes and FIFOs take a flag on the call itself. Terminals, and the pipes of older systems, refuse it.
            iovec vector{const_cast<char*>(text + done), bytes - done};
            const ssize_t count = ::pwritev2(named.descriptor(), &vector, 1, -1, RWF_NOWAIT);
            if (count >= 0 || errno != EOPNOTSUPP)
                return count;
            openOwn(named.descriptor(), *file);
        }
        // Where no description of our own can be had, the bytes are not written: the host's own description must not
        // be given O_NONBLOCK, which would change it for the host too, and `poll` may find room for less than the
        // bytes, after which `write` would wait.
        if (m_own < 0) {
            errno = EAGAIN;
            return -1;
        }
        return ::write(m_own, text + done, bytes - done);
    });
}

std::optional<NonBlockingWriter::FileId> NonBlockingWriter::identify(int descriptor) {
    struct stat named {};
    if (::fstat(descriptor, &named) != 0)
        return std::nullopt;
    FileId file{
        .type = named.st_mode & S_IFMT, .device = named.st_dev, .inode = named.st_ino, .special = named.st_rdev};
    // A file such as /dev/tty stands for the terminal that controlled the process when the file was opened. Opened
    // again, it gives the one that controls it now.
    unsigned int terminal = 0;
    if (file.type == S_IFCHR && ::ioctl(descriptor, TIOCGDEV, &terminal) == 0)
        file.terminal = terminal;
    return file;
}

/// Opens anew the file that the descriptor names, as its path would, so that ours has an open file description of its
/// own, on which nothing waits. Pipes, FIFOs and terminals can be opened so; sockets cannot.
void NonBlockingWriter::openOwn(int named, const FileId& file) {
    // The terminals' multiplexer would give a new terminal instead.
    if (file.type == S_IFCHR && file.special == makedev(5, 2))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(named);
    ownDescriptions.open(
        [&] {
            const int own = aboveStandardStreams(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            // A file such as /dev/tty may give another terminal.
            if (own >= 0 && identify(own) != file) {
                ::close(own);
                return -1;
            }
            return own;
        },
        &m_own);
    if (m_own >= 0)
        m_ownFile = file;
}

void NonBlockingWriter::forgetOwn() {
    ownDescriptions.close(m_own);
}

} // namespace lumvara::platform
