#pragma once

#include "platform/file.h"

#include <chrono>

namespace lumvara::platform {

enum class Sharing { None, Read };

/// A file that no other `LockedFile`, in any process, has meanwhile, unless both share it for reading. The lock ends
/// with the object or its process, however that ends. A forked child does not inherit it.
class LockedFile {
public:
    LockedFile() = default;
    LockedFile(LockedFile&&) noexcept = default;
    LockedFile& operator=(LockedFile other) noexcept {
        std::swap(m_file, other.m_file);
        return *this;
    }
    ~LockedFile();

    /// Locks an open file. The result is not open when others still hold the file after `timeout`.
    explicit LockedFile(File file, Sharing sharing = Sharing::None, std::chrono::milliseconds timeout = {});

    static LockedFile open(std::u16string_view path, WriteMode mode, Sharing sharing = Sharing::None,
                           std::chrono::milliseconds timeout = {});

    explicit operator bool() const { return static_cast<bool>(m_file); }
    File* operator->() { return &m_file; }

    /// Writes at the end. After a failure the file is as it was.
    bool append(std::string_view data);

private:
    File m_file;
};

/// Admits one holder at a time among the threads and processes that name the same file.
class NamedMutex {
public:
    explicit NamedMutex(std::u16string path) : m_path(std::move(path)) {}

    /// Does not wait. The mutex is held until the object goes.
    bool acquire();

private:
    std::u16string m_path;
    LockedFile m_file;
};

} // namespace lumvara::platform
