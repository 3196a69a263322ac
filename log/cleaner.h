#pragma once

#include "log/log_index.h"
#include "log/usage_events.h"
#include "platform/thread.h"

#include <atomic>

namespace lumvara {

/// Puts a finished log into an archive, which replaces it, and gives the archive's path. That is empty when the log is
/// in use, there is no password or anything fails: the log then stays as it was.
std::u16string compressLogFile(const std::u16string& source);

/// Keeps house in the log directory: compresses finished logs, rebuilds the indexes once a day, and deletes the oldest
/// archives. One pass runs at a time among all the processes that share the directory, and it follows no symbolic link.
class VozIveCleaner {
public:
    VozIveCleaner();

    /// Stops a running pass at its next step, as the exit of the process does, and waits for it.
    ~VozIveCleaner();

    /// Starts a pass on a thread of its own, unless one is running anywhere or the process is short of memory.
    void start();

    /// Waits for that pass.
    void join(platform::Deadline deadline) { m_thread.join(deadline); }

    /// One pass, on the calling thread.
    void run();

private:
    struct Cleaning;

    bool isStopped() const;
    bool isDiskLow();

    LogIndexMap listUnlisted();
    /// Compresses the listed logs that nobody writes, unless the disk is low, and unlists those that are gone.
    void compressPending(const LogIndexMap& logs, bool diskLow);
    void rescan();
    void checkLimits();
    void cleanByCount(Cleaning& cleaning);
    void cleanBySize(Cleaning& cleaning);

    const std::uint32_t m_minFreeMB;
    const std::int64_t m_maxBytes;
    const std::int64_t m_maxCount;
    const bool m_rescanAllowed;

    platform::DiskSpace m_disk; ///< As `isDiskLow` last found it.
    std::atomic<bool> m_stop = false;
    platform::Thread m_thread;
};

/// The one pass that some hosts make a few minutes after their first message.
class PlannedCleaning {
public:
    PlannedCleaning();

    void startIfDue();
    void join(platform::Deadline deadline) { m_cleaner.join(deadline); }

private:
    std::int64_t m_cleanTime; ///< Seconds since 1970; 0 when no pass is planned.
    VozIveCleaner m_cleaner;
};

} // namespace lumvara
