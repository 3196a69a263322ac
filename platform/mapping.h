#pragma once

#include "platform/locked_file.h"

#include <cstddef>
#include <cstdint>

namespace lumvara::platform {

/// Pages that can be read and written. Where the system allows, they lie below 4 GiB, so that their address fits a
/// 32-bit field.
class Mapping {
public:
    Mapping() = default;
    Mapping(Mapping&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)), m_size(other.m_size) {}
    Mapping& operator=(Mapping other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        return *this;
    }
    ~Mapping();

    /// Private memory, filled with zeros.
    static Mapping allocate(std::size_t bytes);

    /// Null when the memory could not be had.
    std::byte* data() const { return m_data; }
    std::size_t size() const { return m_data ? m_size : 0; }

private:
    friend class SharedView;

    Mapping(std::size_t bytes, int flags, int descriptor, void* wishedAddress);

    std::byte* m_data = nullptr;
    std::size_t m_size = 0;
};

/// The address as a 32-bit field holds it: 0 when it does not fit.
std::uint32_t lowAddress(const void* address);

/// A mapping of a file or of named memory, which other processes can see and a forked child does not get. Others can
/// also cut it short, so write to it with `safeCopy` only.
class SharedView {
public:
    SharedView() = default;
    SharedView(const SharedView&) = delete;
    SharedView& operator=(const SharedView&) = delete;
    ~SharedView() { close(); }

    /// Closes the current view, makes a new file as `LockedFile::create` does, gives it `size` bytes once it is locked,
    /// and maps it, at the same address if that is still free. The file is locked until it is closed. After a failure,
    /// which a full disk is, there is no such file.
    std::byte* openFile(const std::u16string& path, std::size_t size, std::chrono::milliseconds lockTimeout);

    /// Makes named memory that is for the user alone, or opens it. The name goes when the view is closed.
    std::byte* openNamed(std::u16string_view name, std::size_t size);

    /// Copies to the view at `offset`, the first `lastBytes` of the source after the rest, so that whoever sees those
    /// sees all. Answers false instead of crashing where a byte would not reach the file, or where the file no longer
    /// has its whole length or its name: someone has cut it short, anywhere, or deleted it. On a thread whose system
    /// calls are filtered, or where the system refuses to check a copy, the bytes go through the file, which is slower
    /// but cannot fault.
    bool safeCopy(std::size_t offset, const void* source, std::size_t bytes, std::size_t lastBytes = 0);

    /// Has `close` cut the file to this length.
    void setValidLength(std::size_t length) { m_validLength = length; }

    /// Gives the file the time now as that of its last change, as `markChangedNow` does. `close` does so too.
    bool markChanged();

    void close();

private:
    std::byte* map(std::size_t size, void* wishedAddress);

    LockedFile m_file;
    Mapping m_view;
    std::string m_name;
    std::optional<std::size_t> m_validLength;
};

/// Has each thread look again whether its system calls are filtered, before its next copy into a view: for threads
/// that take over the copies, which may have been given a filter since they last looked.
void checkFiltersAgain();

/// Sets the time of the file's last change to that of the clock now, to the nanosecond, and leaves that of its last
/// access. The system sets it at a write to the time of its latest tick, and at a write through a mapping only where
/// that is the first to its page since the page was last written to disk, so it may lag the last bytes by far. Only a
/// thread that runs under no filter of its system calls, as it finds just before, makes the call, as a filter may kill,
/// trap or refuse it. One under a filter writes through the file, which gives the time within a tick. False where the
/// time was not set.
bool markChangedNow(LockedFile& file);

/// Whether a name is taken. What a killed process of this user has left under it does not count.
bool sharedMemoryExists(std::u16string_view name);

} // namespace lumvara::platform
