// The files through which all processes that share the log directory know what is in it: an index of the logs, an index
// of the archives, and their totals. Each is locked for one reading or change at a time.
#pragma once

#include "log/log_paths.h"
#include "platform/locked_file.h"
#include "platform/thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lumvara {

/// How long to wait for one of these files while another process has it.
inline constexpr std::chrono::milliseconds kSharedFileTimeout{500};

std::u16string getLogIndexPath();
std::u16string getZipIndexPath();
std::u16string getLogStatsPath();

struct LogIndexEntry {
    std::u16string folder;
    std::u16string path;
    std::uint32_t size = 0;

    /// Takes a line without its line feed. As housekeeping deletes what the indexes name, only a log or an archive in a
    /// folder of the log directory is valid.
    static std::optional<LogIndexEntry> parse(std::string_view line);

    /// With its line feed; empty for a path without a folder.
    std::string toLine() const;
};

/// Entries by file name, which tells nothing of their age.
using LogIndexMap = std::map<std::u16string, LogIndexEntry>;

/// One of the indexes, locked for as long as the object lives. If it could not be, every operation fails.
class LogIndexFile {
public:
    /// `kind` is `LogFileKind_Log` or `LogFileKind_Archive`.
    explicit LogIndexFile(LogFileKind kind, std::chrono::milliseconds timeout = kSharedFileTimeout);

    explicit operator bool() const { return static_cast<bool>(m_file); }

    /// The valid entries of this index's kind.
    std::optional<LogIndexMap> read();

    bool append(const LogIndexMap& entries);
    bool replace(const LogIndexMap& entries);

private:
    LogFileKind m_kind;
    platform::LockedFile m_file;
};

/// Lists and counts a file in this host's folder, without waiting: while another process holds the index or the totals,
/// the entry waits in this process for `listPendingEntries`. Size 0 stands for the size that the file has now.
void appendIndexEntry(const std::u16string& path, std::uint32_t size, bool zipped);

/// Lists and counts what `appendIndexEntry` could not, in its order, waiting for the files until `deadline`. An entry
/// is listed and counted under both locks at once, so that the totals never count what no index names. False while
/// entries are left, also when another thread is at it.
bool listPendingEntries(platform::Deadline deadline);
bool hasPendingEntries();

/// As the file holds it. A new object is a fresh record.
struct LogStats {
    static constexpr std::uint32_t kMagic = 0xFF01;

    std::uint32_t magic = kMagic;
    std::uint32_t version = 0;
    std::int64_t unzippedCount = 0;
    std::int64_t zippedCount = 0;
    std::int64_t zippedBytes = 0;
    std::int64_t lastRescan = 0; ///< Seconds since 1970.
    std::uint8_t reserved[56] = {};
};
static_assert(sizeof(LogStats) == 96);

bool isLogStatsValid(const LogStats& stats);

/// A fresh record when there is no file; nothing when it is there and cannot be read.
std::optional<LogStats> readLogStats(std::chrono::milliseconds timeout = kSharedFileTimeout);

/// Has `change` edit both indexes and the record under the locks of all three, taken in the order in which every
/// process takes them, and then sets the totals to what the indexes name. So they agree again, however a process that
/// changed them before was cut off. False, and nothing changed, when the three are not had within
/// `kSharedFileTimeout`.
bool rewriteIndexes(const std::function<void(LogIndexMap& logs, LogIndexMap& archives, LogStats& stats)>& change);

/// Whether this host, the totals and the disk allow another log file. It does not wait for the totals.
bool canWriteLog();

} // namespace lumvara
