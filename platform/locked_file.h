#pragma once

#include "platform/file.h"

#include <chrono>
#include <type_traits>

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

    /// Locks the file that `open` gives. No forked child gets a copy of its descriptor, however the fork lands: forks
    /// wait while `open` runs, so it must neither fork nor take a `ForkSafeMutex`. The result is not open when others
    /// still hold the file after `timeout`.
    template <class Open>
        requires std::is_invocable_r_v<File, const Open&>
    explicit LockedFile(const Open& open, Sharing sharing = Sharing::None, std::chrono::milliseconds timeout = {})
        : LockedFile(Opener{[](const void* context) -> File { return (*static_cast<const Open*>(context))(); }, &open},
                     sharing, timeout) {}

    static LockedFile open(std::u16string_view path, WriteMode mode, Sharing sharing = Sharing::None,
                           std::chrono::milliseconds timeout = {});

    /// Makes a file that nothing has the name of, and locks it. Someone else may find the file and lock it first, so
    /// the lock is waited for until `timeout`; and whoever held it may have moved it away meanwhile. So the result is
    /// open only where the lock was had and the name still leads to the file. Otherwise nothing that was made is left
    /// under the name.
    static LockedFile create(std::u16string_view path, std::chrono::milliseconds timeout);

    explicit operator bool() const { return static_cast<bool>(m_file); }
    File* operator->() { return &m_file; }

    /// Writes at the end. After a failure the file is as it was.
    bool append(std::string_view data);

private:
    struct Opener {
        File (*open)(const void* context);
        const void* context;
    };

    LockedFile(Opener opener, Sharing sharing, std::chrono::milliseconds timeout);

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
