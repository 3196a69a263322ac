#include "log/log_index.h"

#include "log/log_config.h"
#include "platform/folder.h"
#include "platform/path.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace lumvara {
namespace {

using platform::LockedFile;

LockedFile openToChange(const std::u16string& path, std::chrono::milliseconds timeout = kSharedFileTimeout) {
    return LockedFile::open(path, platform::WriteMode::OpenOrCreate, platform::Sharing::None, timeout);
}

std::optional<std::uint32_t> parseSize(const std::string& text) {
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || std::clamp<long long>(number, -1LL * UINT32_MAX, UINT32_MAX) != number)
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::string linesOf(const LogIndexMap& entries) {
    std::string lines;
    for (const auto& [name, entry] : entries)
        lines += entry.toLine();
    return lines;
}

/// What a short file lacks is as in a fresh record.
std::optional<LogStats> readRecord(LockedFile& file) {
    LogStats stats;
    return file->read(&stats, sizeof stats) ? std::optional(stats) : std::nullopt;
}

bool writeRecord(LockedFile& file, const LogStats& stats) {
    return file->seek(0) && file->write(&stats, sizeof stats);
}

void addTo(std::int64_t& total, std::int64_t change) {
    // The file may hold anything, and the sum must not overflow.
    total = std::max<std::int64_t>(std::clamp(total, INT64_MIN / 2, INT64_MAX / 2) + change, 0);
}

} // namespace

std::u16string getLogIndexPath() {
    return pathInLogDirectory(u"hlogindex");
}

std::u16string getZipIndexPath() {
    return pathInLogDirectory(u"logindex");
}

std::u16string getLogStatsPath() {
    return pathInLogDirectory(u"logdata");
}

std::optional<LogIndexEntry> LogIndexEntry::parse(std::string_view line) {
    const std::size_t firstTab = line.find('\t');
    const std::size_t secondTab = line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos)
        return std::nullopt;
    const std::u16string name = utf8ToUtf16(line.substr(0, firstTab));
    const std::u16string folder = utf8ToUtf16(line.substr(firstTab + 1, secondTab - firstTab - 1));
    const auto size = parseSize(std::string(line.substr(secondTab + 1)));
    const LogFileKind kind = classifyLogFile(name);
    if (!size || !isPlainName(name) || !isPlainName(folder) || (kind != LogFileKind_Log && kind != LogFileKind_Archive))
        return std::nullopt;
    return LogIndexEntry{folder, pathInLogDirectory(platform::joinPath(folder, name)), *size};
}

std::string LogIndexEntry::toLine() const {
    const std::u16string_view name = platform::fileNameOf(path);
    if (name == path)
        return {};
    return utf16ToUtf8(name) + '\t' + utf16ToUtf8(folder) + '\t' + std::to_string(size) + '\n';
}

LogIndexFile::LogIndexFile(LogFileKind kind, std::chrono::milliseconds timeout)
    : m_kind(kind), m_file(openToChange(kind == LogFileKind_Log ? getLogIndexPath() : getZipIndexPath(), timeout)) {}

std::optional<LogIndexMap> LogIndexFile::read() {
    std::string text(m_file->size().value_or(0), '\0');
    if (!m_file->seek(0) || m_file->read(text.data(), text.size()) != text.size())
        return std::nullopt;
    LogIndexMap entries;
    for (const std::string_view line : platform::splitLines(text)) {
        const auto entry = LogIndexEntry::parse(line);
        if (entry && classifyLogFile(entry->path) == m_kind)
            entries[std::u16string(platform::fileNameOf(entry->path))] = *entry;
    }
    return entries;
}

bool LogIndexFile::append(const LogIndexMap& entries) {
    // A last line that was cut off would swallow the first new one.
    const auto size = m_file->size();
    char last = '\n';
    if (!size || (*size > 0 && !(m_file->seek(*size - 1) && m_file->read(&last, 1))))
        return false;
    std::string lines = linesOf(entries);
    if (last != '\n')
        lines.insert(lines.begin(), '\n');
    return m_file.append(lines);
}

bool LogIndexFile::replace(const LogIndexMap& entries) {
    // Written over the old lines and then cut, so that a list that shrinks needs no room on a full disk. One that grows
    // gets its room first: half written, it would have lost the lines at its end.
    const std::string lines = linesOf(entries);
    const auto size = m_file->size();
    return size && (lines.size() <= *size || m_file->reserve(lines.size())) && m_file->seek(0)
           && m_file->write(lines.data(), lines.size()) && m_file->truncate(lines.size());
}

namespace {

/// The indexes and the totals, as far as they are locked.
struct SharedFiles {
    std::optional<LogIndexFile> logs;
    std::optional<LogIndexFile> archives;
    LockedFile stats;
};

/// Locks the totals and the indexes that are asked for, in the order in which every process takes them, until
/// `deadline`. While it waits for one it holds none: one that a process holds for long, or was stopped holding, would
/// otherwise keep the others from everyone meanwhile, and with them every new log that waits to be listed.
bool lockTogether(SharedFiles& files, bool logs, bool archives, platform::Deadline deadline) {
    constexpr auto now = std::chrono::milliseconds::zero();
    return platform::tryUntil(deadline, [&] {
        files = {};
        if ((!logs || files.logs.emplace(LogFileKind_Log, now))
            && (!archives || files.archives.emplace(LogFileKind_Archive, now))) {
            files.stats = openToChange(getLogStatsPath(), now);
            if (files.stats)
                return true;
        }
        files = {};
        return false;
    });
}

/// The entries of this process that are not listed yet, because another process held an index or the totals. Like the
/// cached values, it is never destroyed, so that the exit of the process can still list them.
class PendingEntries {
public:
    void add(bool zipped, LogIndexEntry entry) {
        const std::lock_guard lock(m_mutex);
        (zipped ? m_archives : m_logs).push_back(std::move(entry));
        ++m_additions;
    }

    bool isEmpty() {
        const std::lock_guard lock(m_mutex);
        return m_logs.empty() && m_archives.empty();
    }

    bool list(platform::Deadline deadline) {
        // One thread lists at a time, so that no line is written twice. A writer that finds another at it goes on, so
        // the one at it looks again once it has let go, where something was added since it began: that would otherwise
        // wait for the next log, pass or exit. What could not be listed is not tried again at once: an index that
        // cannot grow, on a full disk or beyond a limit on file sizes, would only fail again.
        std::uint64_t seen = 0;
        do {
            std::unique_lock listing(m_listing, std::defer_lock);
            if (!platform::tryUntil(deadline, [&] { return listing.try_lock(); }))
                return false;
            seen = additions();
            // Entries that others add meanwhile are listed too, while the files can be had.
            for (bool listed = true; listed;) {
                listed = listKind(m_logs, LogFileKind_Log, deadline);
                listed = listKind(m_archives, LogFileKind_Archive, deadline) || listed;
            }
        } while (!isEmpty() && additions() != seen && std::chrono::steady_clock::now() < deadline);
        return isEmpty();
    }

private:
    std::uint64_t additions() {
        const std::lock_guard lock(m_mutex);
        return m_additions;
    }

    /// The line and its count are written under both locks, the index first, and are dropped from here only then.
    /// False when there was nothing to list, or it could not be.
    bool listKind(std::vector<LogIndexEntry>& pending, LogFileKind kind, platform::Deadline deadline) {
        std::vector<LogIndexEntry> entries;
        {
            const std::lock_guard lock(m_mutex);
            entries = pending;
        }
        if (entries.empty())
            return false;
        SharedFiles files;
        if (!lockTogether(files, kind == LogFileKind_Log, kind == LogFileKind_Archive, deadline))
            return false;
        LogIndexFile& index = kind == LogFileKind_Log ? *files.logs : *files.archives;
        auto stats = readRecord(files.stats);
        const auto listed = index.read();
        if (!stats || !listed)
            return false;
        if (!isLogStatsValid(*stats))
            stats = LogStats();
        // A pass of another process lists a log that nobody writes, so it may have listed one that this process closed
        // while its entry waited here, and compressed it since.
        LogIndexMap lines;
        for (const LogIndexEntry& entry : entries) {
            std::u16string name(platform::fileNameOf(entry.path));
            if (listed->contains(name) || lines.contains(name)
                || platform::inspectEntry(entry.path).kind != platform::EntryKind::File)
                continue;
            lines.emplace(std::move(name), entry);
            if (kind == LogFileKind_Log) {
                addTo(stats->unzippedCount, 1);
            } else {
                addTo(stats->zippedCount, 1);
                addTo(stats->zippedBytes, entry.size);
            }
        }
        if (!lines.empty()) {
            if (!index.append(lines))
                return false;
            writeRecord(files.stats, *stats);
        }
        const std::lock_guard lock(m_mutex);
        pending.erase(pending.begin(), pending.begin() + std::ssize(entries));
        return true;
    }

    std::mutex m_listing;
    std::mutex m_mutex; ///< Guards what follows.
    std::vector<LogIndexEntry> m_logs;
    std::vector<LogIndexEntry> m_archives;
    std::uint64_t m_additions = 0; ///< Entries added since the process began.
};

PendingEntries& pendingEntries() {
    static auto* const entries = new PendingEntries;
    return *entries;
}

} // namespace

void appendIndexEntry(const std::u16string& path, std::uint32_t size, bool zipped) {
    if (size == 0)
        size = static_cast<std::uint32_t>(platform::inspectEntry(path).size);
    LogIndexEntry entry{getCachedAppFolderName(), path, size};
    if (entry.toLine().empty())
        return;
    pendingEntries().add(zipped, std::move(entry));
    listPendingEntries(std::chrono::steady_clock::now());
}

bool listPendingEntries(platform::Deadline deadline) {
    return pendingEntries().list(deadline);
}

bool hasPendingEntries() {
    return !pendingEntries().isEmpty();
}

bool isLogStatsValid(const LogStats& stats) {
    return stats.magic == LogStats::kMagic && stats.version == 0;
}

std::optional<LogStats> readLogStats(std::chrono::milliseconds timeout) {
    const std::u16string path = getLogStatsPath();
    if (platform::inspectEntry(path).kind == platform::EntryKind::Missing)
        return LogStats();
    auto file = LockedFile::open(path, platform::WriteMode::OpenExisting, platform::Sharing::Read, timeout);
    return readRecord(file);
}

bool rewriteIndexes(const std::function<void(LogIndexMap& logs, LogIndexMap& archives, LogStats& stats)>& change) {
    SharedFiles files;
    if (!lockTogether(files, true, true, std::chrono::steady_clock::now() + kSharedFileTimeout))
        return false;
    LogIndexFile& logIndex = *files.logs;
    LogIndexFile& zipIndex = *files.archives;
    LockedFile& statsFile = files.stats;
    auto logs = logIndex.read();
    auto archives = zipIndex.read();
    auto stats = readRecord(statsFile);
    if (!logs || !archives || !stats)
        return false;
    if (!isLogStatsValid(*stats))
        stats = LogStats();
    change(*logs, *archives, *stats);
    stats->unzippedCount = std::ssize(*logs);
    stats->zippedCount = std::ssize(*archives);
    stats->zippedBytes = 0;
    for (const auto& [name, archive] : *archives)
        stats->zippedBytes += archive.size;
    // Archives first: a log that has become one must not leave the one index before the archive is in the other.
    return zipIndex.replace(*archives) && logIndex.replace(*logs) && writeRecord(statsFile, *stats);
}

bool canWriteLog() {
    if (!isKnownLogHost() || getCachedLogDirectory().empty())
        return false;
    // Totals that another process holds at the moment set no limit for this log, as a stopped process may hold them
    // for ever. The next log reads them again.
    const auto stats = readLogStats(std::chrono::milliseconds::zero());
    if (stats && isLogStatsValid(*stats)) {
        const int maxCount = getLogConfigInt(kMaxUnzipCount);
        const std::int64_t maxBytes = std::int64_t{getLogConfigInt(kMaxHistorySizeMB)} << 20;
        if ((maxCount > 0 && stats->unzippedCount >= maxCount) || (maxBytes > 0 && stats->zippedBytes > maxBytes))
            return false;
    }
    // Figures that the system does not give, as in a sandbox that refuses to, set no limit, as for housekeeping.
    const platform::DiskSpace disk = platform::getDiskSpaceMB(getCachedLogDirectory());
    return disk.totalMB == 0 || std::cmp_greater(disk.freeMB, getLogConfigInt(kMinDiskSizeMB));
}

} // namespace lumvara
