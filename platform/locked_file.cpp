#include "platform/locked_file.h"

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

namespace lumvara::platform {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{5};

// A lock lasts as long as any copy of its descriptor, so a forked child closes its copies: else a parent that has
// ended would go on holding its files through the child. A slot has a descriptor plus one, or 0 when it is free. There
// are several times as many as the library holds locks.
std::array<std::atomic<int>, 32> lockedDescriptors;

void closeInheritedLocks() {
    for (std::atomic<int>& slot : lockedDescriptors) {
        if (const int entry = slot.exchange(0))
            ::close(entry - 1);
    }
}

void replaceEntry(int from, int to) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    ::pthread_once(&once, [] { ::pthread_atfork(nullptr, nullptr, closeInheritedLocks); });
    for (std::atomic<int>& slot : lockedDescriptors) {
        if (int expected = from; slot.compare_exchange_strong(expected, to))
            return;
    }
}

} // namespace

LockedFile::LockedFile(File file, Sharing sharing, std::chrono::milliseconds timeout) : m_file(std::move(file)) {
    if (!m_file)
        return;
    replaceEntry(0, m_file.descriptor() + 1);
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
    replaceEntry(m_file.descriptor() + 1, 0);
}

LockedFile LockedFile::open(std::u16string_view path, WriteMode mode, Sharing sharing,
                            std::chrono::milliseconds timeout) {
    return LockedFile(File::openForWriting(path, mode), sharing, timeout);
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
