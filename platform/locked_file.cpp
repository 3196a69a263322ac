#include "platform/locked_file.h"

#include "platform/path.h"
#include "platform/process.h"
#include "platform/thread.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumvara::platform {
namespace {

void closeInheritedLocks() noexcept;

// A lock lasts as long as any copy of its descriptor, so a forked child closes its copies: else a parent that has
// ended would go on holding its files through the child. There are several times as many as the library holds locks.
constinit UninheritedDescriptors lockedDescriptors(32, closeInheritedLocks);

void closeInheritedLocks() noexcept {
    lockedDescriptors.closeInChild();
}

} // namespace

LockedFile::LockedFile(Opener opener, Sharing sharing, std::chrono::milliseconds timeout) {
    // One that cannot be recorded is not opened: a child would keep it.
    lockedDescriptors.open([&] {
        m_file = opener.open(opener.context);
        return m_file.descriptor();
    });
    if (!m_file)
        return;
    // Only a lock that someone else holds is worth waiting for.
    bool locked = false;
    tryUntil(std::chrono::steady_clock::now() + timeout, [&] {
        locked = ::flock(m_file.descriptor(), (sharing == Sharing::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
        return locked || errno != EWOULDBLOCK;
    });
    if (!locked)
        *this = {};
}

LockedFile::~LockedFile() {
    if (!m_file)
        return;
    // Closing is not enough while a child that is about to run another program has a copy of the descriptor.
    ::flock(m_file.descriptor(), LOCK_UN);
    lockedDescriptors.forget(m_file.descriptor());
}

LockedFile LockedFile::open(std::u16string_view path, WriteMode mode, Sharing sharing,
                            std::chrono::milliseconds timeout) {
    return LockedFile([&] { return File::openForWriting(path, mode); }, sharing, timeout);
}

bool LockedFile::append(std::string_view data) {
    const auto end = m_file.size();
    if (!end || !m_file.seek(*end))
        return false;
    if (m_file.write(data.data(), data.size()))
        return true;
    m_file.truncate(*end);
    return false;
}

bool NamedMutex::acquire() {
    if (!m_file)
        m_file = LockedFile::open(m_path, WriteMode::OpenOrCreate);
    return static_cast<bool>(m_file);
}

LockedFile LockedFile::create(std::u16string_view path, std::chrono::milliseconds timeout) {
    // Nothing is allocated once the file is there, so that a want of memory leaves none behind.
    const std::string native = nativePath(path);
    struct stat made {};
    LockedFile file(
        [&] {
            File created = File::openForWriting(path, WriteMode::CreateNew);
            if (created && ::fstat(created.descriptor(), &made) != 0)
                created = {};
            return created;
        },
        Sharing::None, timeout);
    // Whoever held it first may have moved it away, and a file under the name may then be another's.
    const auto isNamed = [&] {
        struct stat named {};
        return made.st_ino != 0 && ::lstat(native.c_str(), &named) == 0 && named.st_dev == made.st_dev
               && named.st_ino == made.st_ino;
    };
    if (file && isNamed())
        return file;
    if (!file && isNamed())
        ::unlink(native.c_str());
    return {};
}

} // namespace lumvara::platform
