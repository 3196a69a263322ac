#include "platform/mapping.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <span>

namespace lumvara::platform {
namespace {

constinit ForkSafeMutex mappingStep;

void* mapLow(void* wishedAddress, std::size_t bytes, int flags, int descriptor) {
#ifdef MAP_32BIT
    return ::mmap(wishedAddress, bytes, PROT_READ | PROT_WRITE, flags | MAP_32BIT, descriptor, 0);
#else
    // An address is only a hint, which the system follows when the place is free.
    constexpr std::uintptr_t kStep = 1 << 24;
    for (std::uintptr_t hint = 1 << 30; hint <= UINT32_MAX; hint += kStep) {
        void* data = ::mmap(wishedAddress, bytes, PROT_READ | PROT_WRITE, flags, descriptor, 0);
        if (data == MAP_FAILED || lowAddress(data) != 0)
            return data;
        ::munmap(data, bytes);
        wishedAddress = reinterpret_cast<void*>(hint); // NOLINT(performance-no-int-to-ptr)
    }
    return MAP_FAILED;
#endif
}

std::string sharedMemoryName(std::u16string_view name) {
    return '/' + nativePath(name);
}

/// All users share these names, so what is there already may be another's.
File openPrivateMemory(const std::string& name, int flags) {
    File memory(::shm_open(name.c_str(), O_RDWR | flags, S_IRUSR | S_IWUSR));
    if (!memory)
        return {};
    struct stat status {};
    if (::fstat(memory.descriptor(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return memory;
    memory.close();
    errno = EACCES;
    return {};
}

enum class Copy { Done, Faulted, Refused };

/// A stretch of the view and what goes there.
struct Piece {
    std::byte* destination;
    const std::byte* source;
    std::size_t bytes;
};

/// Counts the views opened in this process, and the calls of `checkFiltersAgain`, so that a thread knows whether it
/// has looked for a filter since the latest. A thread that has never looked has a count of 0.
constinit std::atomic<std::uint64_t> filterChecksDue = 1;

/// Whether the calling thread runs under no filter of its system calls, as it last looked.
bool looksUnfiltered() {
    static constinit thread_local std::uint64_t checkedAt = 0;
    static constinit thread_local bool unfiltered = false;
    if (const std::uint64_t due = filterChecksDue; checkedAt != due) {
        unfiltered = runsUnfiltered();
        checkedAt = due;
    }
    return unfiltered;
}

/// A plain copy would crash on pages that have lost their file, so the system copies: it reports such a page, and
/// it copies the pieces in their order, in one call. A filter that the host has set on its threads may kill the
/// process for that call, or trap or refuse it in any way, and a refused copy looks like a cut file. So the call is
/// made only on a thread that has no filter. The system tells, for each thread that stores, before its first copy
/// into a view and again before its first into each newer view, or after `checkFiltersAgain`, since a filter can be
/// added at any time. Some emulators refuse the call too, and a refusal lasts.
Copy checkedCopy(std::span<const Piece> pieces) {
    static constinit std::atomic<bool> refused = false;
    if (refused || !looksUnfiltered())
        return Copy::Refused;
    std::array<iovec, 2> from{};
    std::array<iovec, 2> to{};
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (const Piece& piece : pieces) {
        from.at(count) = {const_cast<std::byte*>(piece.source), piece.bytes};
        to.at(count++) = {piece.destination, piece.bytes};
        bytes += piece.bytes;
    }
    const ssize_t copied = ::process_vm_writev(static_cast<pid_t>(threadId()), from.data(), count, to.data(), count, 0);
    if (copied < 0 && (errno == ENOSYS || errno == EPERM)) {
        refused = true;
        return Copy::Refused;
    }
    return copied == static_cast<ssize_t>(bytes) ? Copy::Done : Copy::Faulted;
}

} // namespace

Mapping::Mapping(std::size_t bytes, int flags, int descriptor, void* wishedAddress) : m_size(bytes) {
    void* data = mapLow(wishedAddress, bytes, flags, descriptor);
    if (data == MAP_FAILED)
        data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, descriptor, 0);
    if (data != MAP_FAILED)
        m_data = static_cast<std::byte*>(data);
}

Mapping::~Mapping() {
    if (m_data)
        ::munmap(m_data, m_size);
}

Mapping Mapping::allocate(std::size_t bytes) {
    return {bytes, MAP_PRIVATE | MAP_ANONYMOUS, -1, nullptr};
}

std::uint32_t lowAddress(const void* address) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    return value <= UINT32_MAX ? static_cast<std::uint32_t>(value) : 0;
}

std::byte* SharedView::openFile(const std::u16string& path, std::size_t size, std::chrono::milliseconds lockTimeout) {
    void* const previous = m_view.data();
    close();
    m_file = LockedFile::create(path, lockTimeout);
    if (!m_file)
        return nullptr;
    ++filterChecksDue;
    if (!map(size, previous))
        removeFile(path);
    return m_view.data();
}

std::byte* SharedView::openNamed(std::u16string_view name, std::size_t size) {
    close();
    std::string native = sharedMemoryName(name);
    // The lock shows that the memory is in use.
    m_file = LockedFile([&] { return openPrivateMemory(native, O_CREAT); }, Sharing::Read);
    if (!m_file)
        return nullptr;
    m_name = std::move(native);
    ++filterChecksDue;
    return map(size, nullptr);
}

std::byte* SharedView::map(std::size_t size, void* wishedAddress) {
    if (m_file->reserve(size)) {
        // A child's copy of the mapping would keep the file locked, so no fork lands before it is kept from children.
        const std::lock_guard lock(mappingStep);
        m_view = Mapping(size, MAP_SHARED, m_file->descriptor(), wishedAddress);
        if (m_view.data())
            ::madvise(m_view.data(), size, MADV_DONTFORK);
    }
    if (!m_view.data())
        close();
    return m_view.data();
}

bool SharedView::safeCopy(std::size_t offset, const void* source, std::size_t bytes, std::size_t lastBytes) {
    if (offset > m_view.size() || bytes > m_view.size() - offset || lastBytes > bytes)
        return false;
    const auto* const from = static_cast<const std::byte*>(source);
    std::byte* const to = m_view.data() + offset;
    const Piece pieces[] = {{to + lastBytes, from + lastBytes, bytes - lastBytes}, {to, from, lastBytes}};
    const std::span<const Piece> used(pieces, lastBytes > 0 ? 2 : 1);
    bool copied = false;
    switch (checkedCopy(used)) {
    case Copy::Done:
        copied = true;
        break;
    case Copy::Faulted:
        return false;
    case Copy::Refused:
        copied = std::ranges::all_of(used, [this](const Piece& piece) {
            return m_file->overwrite(piece.destination - m_view.data(), piece.source, piece.bytes);
        });
        break;
    }
    // A page that the file covers only in part takes bytes beyond the file's end without a word, and a deleted file
    // takes all of them, so only the file can tell whether it keeps them. Its whole length, not only the bytes up to
    // the copy's end: writing through the file grows one that is cut meanwhile again, and the gap hides records.
    return copied && m_file->keeps(m_view.size());
}

bool SharedView::markChanged() {
    return m_file && m_name.empty() && markChangedNow(m_file);
}

void SharedView::close() {
    m_view = {};
    if (m_validLength && m_validLength < m_file->size())
        m_file->truncate(*m_validLength);
    // After the cut, which sets the time too, and before the lock goes, after which a pass may take the file.
    markChanged();
    if (!m_name.empty())
        ::shm_unlink(m_name.c_str());
    m_validLength.reset();
    m_name.clear();
    m_file = {};
}

void checkFiltersAgain() {
    ++filterChecksDue;
}

bool markChangedNow(LockedFile& file) {
    timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {}};
    // Not as the thread last looked for a copy: a filter put on all threads since then would not be seen until the
    // next view, which comes after the close of this file, and a thread that writes log files makes no copy.
    return runsUnfiltered() && ::clock_gettime(CLOCK_REALTIME, &times[1]) == 0
           && ::futimens(file->descriptor(), times) == 0;
}

bool sharedMemoryExists(std::u16string_view name) {
    const std::string native = sharedMemoryName(name);
    int error = 0;
    const LockedFile memory([&] {
        File opened = openPrivateMemory(native, 0);
        error = opened ? 0 : errno;
        return opened;
    });
    return error == 0 ? !memory : error != ENOENT;
}

} // namespace lumvara::platform
