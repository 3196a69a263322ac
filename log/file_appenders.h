#pragma once

#include "log/appender.h"
#include "log/cleaner.h"

#include <optional>
#include <string>
#include <vector>

namespace lumvara {

/// What the two appenders that write log files share. Each holds the lock of its file, which keeps housekeeping away.
/// Housekeeping takes the time of a file's last change for that of its last line. So each gives a file the time of the
/// moment when it closes it, when the process exits, and when it stores a line during the exit: the system's own may
/// be earlier than the last line, by far for a mapped file.
class RotatingAppender : public VozIveAppender {
protected:
    RotatingAppender(std::u16string stem, bool encrypt) : m_stem(std::move(stem)), m_encrypt(encrypt) {}

    /// Has `create` make the next file, at a path whose folder exists, and gives that path. When no file is allowed,
    /// it is empty and the appender is disabled for good; when `create` fails, it is empty too. `create` makes the file
    /// non-empty at once, and only once it holds its lock: housekeeping takes only a log that is not empty, so that it
    /// never takes one before its writer, and lists one whose writer was killed once the writer is gone. Where someone
    /// else holds the lock of a new file for longer than `kNewFileLockTimeout`, the next free name is tried, a few
    /// times.
    template <class Create>
    std::u16string makeNewFile(Create create) {
        for (int tries = 0; tries < kNewFileTries; ++tries) {
            std::u16string path = prepareNewFile();
            if (path.empty() || create(path))
                return path;
        }
        return {};
    }

    /// Makes a new file known. It is listed with the size that it is expected to reach: at once, or else beside the
    /// writer, which does not wait for other processes.
    void announce(const std::u16string& path, std::uint32_t nominalSize);

    /// The bytes to store, valid until the next call: encrypted where that is asked for and possible, else scrambled.
    std::string_view protect(LogRecord* record);

    void startCleaner();
    void finishOutput(platform::Deadline deadline) override;

    /// How long a new file's lock is waited for. Nobody who keeps house takes it, but a peer may hold it for a moment,
    /// which a busy machine may stretch over a few of its time slices. It is the writer that waits, a few times at most
    /// and only while someone else holds a file that has just been made.
    static constexpr std::chrono::milliseconds kNewFileLockTimeout{50};

private:
    static constexpr int kNewFileTries = 3;

    /// The path for the next file, whose folder exists. When no file is allowed, it is empty and the appender is
    /// disabled for good.
    std::u16string prepareNewFile();

    const std::u16string m_stem;
    const bool m_encrypt;
    std::vector<char> m_encrypted;
    std::optional<VozIveCleaner> m_cleaner;
    /// Lists what could not be listed at once. It touches nothing of the appender's.
    platform::Thread m_lister;
};

/// Writes log files through a buffer. A file ends with the record that takes it past the maximum size.
class VozIveFileAppender final : public RotatingAppender {
public:
    /// Size 0 stands for the default.
    VozIveFileAppender(std::u16string stem, std::uint32_t maxSize, bool encrypt);
    ~VozIveFileAppender() override { closeFile(); }

private:
    bool openOutput() override { return openNewFile(); }
    void closeOutput() override { closeFile(); }
    LogWriteResult writeRecord(LogRecord* record) override;
    void finishOutput(platform::Deadline deadline) override;

    bool openNewFile();
    bool closeFile();
    bool flush();

    const std::uint32_t m_maxSize;
    platform::LockedFile m_file;
    std::string m_unflushed;
    std::size_t m_fileSize = 0;
};

/// Writes log files through a mapping, so that a record outlives a crash as soon as it is stored. A file has its full
/// size until it is closed.
class VozIveFileMappingAppender final : public RotatingAppender {
public:
    /// Size 0 stands for the default, which is also the maximum.
    VozIveFileMappingAppender(std::u16string stem, std::uint32_t viewSize, bool encrypt);
    ~VozIveFileMappingAppender() override { closeView(); }

private:
    bool openOutput() override { return openView(); }
    void closeOutput() override;
    LogWriteResult writeRecord(LogRecord* record) override;
    void finishOutput(platform::Deadline deadline) override;

    bool openView();
    void closeView();
    bool fits(std::string_view bytes) const;
    /// False when the bytes could not be stored.
    bool put(std::string_view bytes);

    const std::uint32_t m_viewSize;
    platform::SharedView m_view;
    std::byte* m_base = nullptr; ///< Null while no file is being written.
    std::size_t m_cursor = 0;
};

} // namespace lumvara
