#include "platform/locked_file.h"

#include "platform/process.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace lumvara::platform {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{5};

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(m_file.descriptor(), (sharing == Sharing::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            *this = {};
            return;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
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

} // namespace lumvara::platform
