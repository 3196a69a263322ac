#include "log/cleaner.h"

#include "log/crash_locator.h"
#include "log/log_config.h"
#include "log/zip/zip_writer.h"
#include "platform/path.h"
#include "platform/process.h"
#include "productconfig/secrets.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <thread>

namespace lumvara {
namespace {

using platform::EntryKind;
using platform::inspectEntry;

constexpr int kMaxHistoryCapMB = 100;
constexpr int kBatchPercent = 30;
constexpr std::uint64_t kMaxWorkingSetMB = 1024;
constexpr std::int64_t kRescanIntervalSeconds = 86'400;
constexpr std::chrono::milliseconds kPause{1};

platform::NamedMutex makeCleaningMutex() {
    return platform::NamedMutex(pathInLogDirectory(getProductFolderName() + u'_' + u"vozive_cleaninstance"));
}

/// Whether the path leads to a file without a link, either in its place or in that of its folder.
bool isOwnFile(std::u16string_view path) {
    return inspectEntry(platform::folderOf(path)).kind == EntryKind::Folder
           && inspectEntry(path).kind == EntryKind::File;
}

/// Enters a file with the size that it has now, unless it is missing.
void addIndexEntry(const std::u16string& path, const std::u16string& folder, LogIndexMap& entries) {
    const platform::FolderEntry file = inspectEntry(path);
    if (file.kind == EntryKind::File && inspectEntry(platform::folderOf(path)).kind == EntryKind::Folder)
        entries[std::u16string(platform::fileNameOf(path))] = {folder, path, static_cast<std::uint32_t>(file.size)};
}

/// The entries whose files are there, with the sizes that they have now. A size in an index is only what some process
/// wrote there: one that is too large would have the limits delete the other archives for bytes that are not on disk.
LogIndexMap presentOf(const LogIndexMap& entries) {
    LogIndexMap present;
    for (const auto& [name, entry] : entries)
        addIndexEntry(entry.path, entry.folder, present);
    return present;
}

/// Whether one name comes before another when each run of digits counts as a number, so that a log's counter 10
/// follows its 2. Names that are equal so are in the order of their characters.
bool isNamedBefore(std::u16string_view left, std::u16string_view right) {
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // The digits from `at` on, without leading zeros; `at` moves past them.
    const auto numberAt = [&](std::u16string_view text, std::size_t& at) {
        while (at + 1 < text.size() && text[at] == u'0' && isDigit(text[at + 1]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        return text.substr(start, at - start);
    };
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < left.size() && r < right.size()) {
        if (isDigit(left[l]) && isDigit(right[r])) {
            const std::u16string_view leftNumber = numberAt(left, l);
            const std::u16string_view rightNumber = numberAt(right, r);
            if (leftNumber.size() != rightNumber.size())
                return leftNumber.size() < rightNumber.size();
            if (leftNumber != rightNumber)
                return leftNumber < rightNumber;
        } else if (left[l] != right[r]) {
            return left[l] < right[r];
        } else {
            ++l;
            ++r;
        }
    }
    const bool leftEnded = l == left.size();
    const bool rightEnded = r == right.size();
    return leftEnded != rightEnded ? leftEnded : left < right;
}

/// When a file was last written, and its name for a tie.
struct Age {
    std::int64_t modified;
    std::u16string name;

    friend bool operator<(const Age& left, const Age& right) {
        return left.modified != right.modified ? left.modified < right.modified : isNamedBefore(left.name, right.name);
    }
};

/// Entries from the one whose file was last written the longest ago. Their names tell nothing of that: all logs of a
/// process share one base, whose counter starts again at 1 when the lowest is free, and the time in it is that of the
/// process's first log. An archive has the time of its log.
using AgedIndexMap = std::map<Age, LogIndexEntry>;

AgedIndexMap oldestFirst(const LogIndexMap& entries) {
    AgedIndexMap aged;
    for (const auto& [name, entry] : entries)
        aged.emplace(Age{inspectEntry(entry.path).modified, name}, entry);
    return aged;
}

LogIndexMap byName(const AgedIndexMap& aged) {
    LogIndexMap entries;
    for (const auto& [age, entry] : aged)
        entries.emplace(age.name, entry);
    return entries;
}

FileTotals totalsOf(const LogIndexMap& entries) {
    FileTotals totals{.count = std::ssize(entries)};
    for (const auto& [name, entry] : entries)
        totals.bytes += entry.size;
    return totals;
}

/// `code` is the zip writer's first complaint, if it has one.
bool zipOneFile(std::u16string_view source, std::u16string_view entryName, std::u16string_view archive,
                std::string_view password, ZipResult& code) try {
    ZipHandle zip = zipCreate(archive, password);
    if (!zip)
        return false;
    code = zipAdd(zip, entryName, source);
    if (code == ZipResult_Ok)
        code = zipClose(std::move(zip));
    return code == ZipResult_Ok;
} catch (const std::bad_alloc&) {
    return false;
}

std::u16string archivePathOf(const std::u16string& log) {
    return log.substr(0, log.rfind(u'.')) + kArchiveSuffix;
}

/// Tidies up after a pass that was killed while it compressed this log. Only a finished archive has its final name.
void recoverLog(const std::u16string& log) {
    const std::u16string tmp = log + kLogTempSuffix;
    if (!isOwnFile(tmp) || inspectEntry(log).kind != EntryKind::Missing)
        return;
    if (isOwnFile(archivePathOf(log)))
        platform::removeFile(tmp);
    else
        platform::moveFile(tmp, log);
}

std::optional<LogIndexMap> readIndex(LogFileKind kind) {
    return LogIndexFile(kind).read();
}

/// The log locked, where its writer is done with it; else nothing. A writer holds its log's lock for as long as it
/// writes, and makes the log non-empty only once it holds that lock, as writers have always done. So a log that is not
/// empty and whose lock can be had is one whose writer has let go. One that is empty may have a writer that has made
/// it and is about to lock it, and its lock is not even tried, so that no such writer finds it held. One whose writer
/// ended before it locked it holds no line, and is left alone for good.
platform::LockedFile lockFinishedLog(const std::u16string& log) {
    return platform::LockedFile([&] {
        platform::File file = platform::File::openForWriting(log, platform::WriteMode::OpenExisting);
        return file.size().value_or(0) > 0 ? std::move(file) : platform::File();
    });
}

/// Tells `visit` of each file in the folders of the log directory, first level only and in name order, with the
/// folder's name and the file's path and kind; a file whose name is not plain is of no kind of ours. Neither a link nor
/// what it leads to is told of. Ends when `visit` answers false, and answers false then. A folder without a file is
/// removed where that is asked.
template <class Visit>
bool walkLogFolders(bool removeEmptyFolders, Visit visit) {
    for (const std::u16string& folder : platform::listFolder(getCachedLogDirectory())) {
        const std::u16string folderPath = pathInLogDirectory(folder);
        if (!isPlainName(folder) || inspectEntry(folderPath).kind != EntryKind::Folder)
            continue;
        const std::vector<std::u16string> names = platform::listFolder(folderPath);
        if (names.empty() && removeEmptyFolders)
            platform::removeEmptyFolder(folderPath);
        for (const std::u16string& name : names) {
            const std::u16string path = platform::joinPath(folderPath, name);
            if (isOwnFile(path) && !visit(folder, path, isPlainName(name) ? classifyLogFile(name) : LogFileKind_Other))
                return false;
        }
    }
    return true;
}

} // namespace

std::u16string compressLogFile(const std::u16string& source) {
    const auto password = archivePassword();
    if (!password || classifyLogFile(source) != LogFileKind_Log || !isOwnFile(source))
        return {};
    const std::u16string tmp = source + kLogTempSuffix;
    std::u16string archive = archivePathOf(source);
    const std::u16string tmpz = archive + kArchiveTempSuffix;
    const std::u16string entryName = getArchiveEntryName(source);
    if (inspectEntry(tmp).kind != EntryKind::Missing || inspectEntry(archive).kind != EntryKind::Missing)
        return {};

    const platform::LockedFile unused = lockFinishedLog(source);
    platform::removeFile(tmpz);
    if (!unused || !platform::moveFile(source, tmp))
        return {};

    ZipResult code = ZipResult_Ok;
    const bool zipped = zipOneFile(tmp, entryName, tmpz, *password, code);
    // The archive takes the log's place among the others by age, which its entry's time keeps only to 2 s. Where the
    // time cannot be set, it is that of compression: a little younger than it is.
    if (zipped)
        platform::setModifiedTime(tmpz, inspectEntry(tmp).modified);
    if (zipped && platform::moveFile(tmpz, archive)) {
        platform::removeFile(tmp);
        return archive;
    }
    platform::moveFile(tmp, source);
    platform::removeFile(tmpz);
    postErrorEvent(entryName, LogError_CompressionFailed, code);
    return {};
}

/// The archives while some of them are being deleted.
struct VozIveCleaner::Cleaning {
    AgedIndexMap archives;
    FileTotals left; ///< By the index.
    FileTotals deleted = {};
    bool diskLow = false;

    /// Deletes the archive at `at`, moves on, and gives its size. Nothing for one that is gone or will not go.
    std::optional<std::uint32_t> deleteArchive(AgedIndexMap::iterator& at) {
        const std::uint32_t size = at->second.size;
        const bool present = isOwnFile(at->second.path);
        if (present && !platform::removeFile(at->second.path)) {
            ++at;
            return std::nullopt;
        }
        // One that stayed counted after it was gone would take the place of a real one for ever.
        at = archives.erase(at);
        left = {left.count - 1, left.bytes - size};
        if (!present)
            return std::nullopt;
        deleted = {deleted.count + 1, deleted.bytes + size};
        return size;
    }
};

VozIveCleaner::VozIveCleaner()
    : m_minFreeMB(getLogConfigInt(kMinDiskSizeMB)),
      m_maxBytes(std::int64_t{std::min(getLogConfigInt(kMaxHistorySizeMB), kMaxHistoryCapMB)} << 20),
      m_maxCount(getLogConfigInt(kMaxHistoryCount)),
      m_rescanAllowed(isRescanHost()) {}

VozIveCleaner::~VozIveCleaner() {
    m_stop = true;
    m_thread.join();
}

void VozIveCleaner::start() {
    if (isStopped() || m_thread.isRunning() || platform::workingSetBytes() >> 20 > kMaxWorkingSetMB)
        return;
    // The mutex is let go before the thread tries for it.
    if (makeCleaningMutex().acquire())
        m_thread.start("lumvara-clean", [this] { run(); });
}

void VozIveCleaner::run() {
    // What this process could not list before is listed now, whether or not another pass runs.
    listPendingEntries(std::chrono::steady_clock::now() + kSharedFileTimeout);
    platform::NamedMutex mutex = makeCleaningMutex();
    if (!mutex.acquire())
        return;
    // Also where the disk is low, as the limits delete only what is listed, and the lists then still lose what is gone.
    const LogIndexMap logs = listUnlisted();
    const bool diskLow = isDiskLow();
    compressPending(logs, diskLow);
    if (!diskLow)
        rescan();
    checkLimits();
}

bool VozIveCleaner::isStopped() const {
    return m_stop || platform::isExiting();
}

bool VozIveCleaner::isDiskLow() {
    m_disk = platform::getDiskSpaceMB(getCachedLogDirectory());
    return m_disk.freeMB == 0 ? m_disk.totalMB != 0 : m_disk.freeMB < m_minFreeMB;
}

/// A process that ends while another holds the index that its new log waits for, or the totals, leaves that log on no
/// list, and a pass that is cut off may leave its archives so. A log that a process still writes is left to it: it
/// holds the log's lock, and lists the log itself. The lists that a pass in another process has made meanwhile are
/// read again under their locks, so that each file is listed once.
LogIndexMap VozIveCleaner::listUnlisted() {
    const std::u16string current = getCrashLocatorPath();
    LogIndexMap logs;
    LogIndexMap archives;
    walkLogFolders(false, [&](const std::u16string& folder, const std::u16string& path, LogFileKind kind) {
        if (isStopped())
            return false;
        if ((kind == LogFileKind_Log && path != current) || kind == LogFileKind_Archive)
            (kind == LogFileKind_Log ? logs : archives)[std::u16string(platform::fileNameOf(path))] = {folder, path};
        return true;
    });
    // What an index that cannot be read names is not known, and nothing can be added to it anyway.
    auto listedLogs = readIndex(LogFileKind_Log);
    const auto listedArchives = readIndex(LogFileKind_Archive);
    const auto keepUnlisted = [](LogIndexMap& found, const std::optional<LogIndexMap>& listed) {
        std::erase_if(found, [&](const auto& file) { return !listed || listed->contains(file.first); });
    };
    keepUnlisted(logs, listedLogs);
    keepUnlisted(archives, listedArchives);
    if ((logs.empty() && archives.empty()) || isStopped())
        return listedLogs.value_or(LogIndexMap());

    LogIndexMap listed;
    const bool rewritten = rewriteIndexes([&](LogIndexMap& indexLogs, LogIndexMap& indexArchives, LogStats& /*stats*/) {
        for (const auto& [name, archive] : archives) {
            if (!indexArchives.contains(name))
                addIndexEntry(archive.path, archive.folder, indexArchives);
        }
        for (const auto& [name, log] : logs) {
            if (!indexLogs.contains(name) && lockFinishedLog(log.path))
                addIndexEntry(log.path, log.folder, indexLogs);
        }
        listed = indexLogs;
    });
    // Only a log that is listed is compressed: a pass that is cut off leaves the rest to the next, which finds the
    // log through the list.
    return rewritten ? listed : listedLogs.value_or(LogIndexMap());
}

void VozIveCleaner::compressPending(const LogIndexMap& logs, bool diskLow) {
    const std::u16string current = getCrashLocatorPath();
    // The logs stay listed meanwhile, so that the next pass can go on from wherever this one is cut off: a listed log
    // that is gone leads it to the archive, if there is one.
    LogIndexMap gone;
    LogIndexMap made;
    for (const auto& [age, log] : oldestFirst(logs)) {
        if (isStopped())
            break;
        recoverLog(log.path);
        const bool present = isOwnFile(log.path);
        if (present && (diskLow || log.path == current || compressLogFile(log.path).empty()))
            continue;
        gone[age.name] = log;
        addIndexEntry(archivePathOf(log.path), log.folder, made);
        if (present && made.size() % 2 == 0)
            std::this_thread::sleep_for(kPause);
    }

    // Under one set of locks, so that no line that others add is lost, and the archive is listed with its log unlisted.
    // With nothing to change, the totals are still set to what the indexes name, as a process that was killed while it
    // listed a file may have left them short.
    rewriteIndexes([&](LogIndexMap& listedLogs, LogIndexMap& archives, LogStats& /*stats*/) {
        // One that stayed listed after it was gone would take the place of a real one for ever.
        archives = presentOf(archives);
        archives.insert(made.begin(), made.end());
        for (const auto& [name, log] : gone) {
            // A new log may have taken the name of one that was missing.
            if (!isOwnFile(log.path))
                listedLogs.erase(name);
        }
    });
}

void VozIveCleaner::rescan() {
    if (!m_rescanAllowed || isStopped())
        return;
    const std::int64_t start = std::time(nullptr);
    const auto stats = readLogStats(std::chrono::milliseconds::zero());
    if (!stats
        || (isLogStatsValid(*stats) && stats->lastRescan <= start
            && stats->lastRescan >= start - kRescanIntervalSeconds))
        return;

    LogIndexMap logs;
    LogIndexMap archives;
    RescanFigures found;
    const bool walked =
        walkLogFolders(true, [&](const std::u16string& folder, const std::u16string& path, LogFileKind kind) {
            if (isStopped())
                return false;
            switch (kind) {
            case LogFileKind_Log:
                addIndexEntry(path, folder, logs);
                break;
            case LogFileKind_Archive:
                addIndexEntry(path, folder, archives);
                break;
            case LogFileKind_Temporary:
                platform::removeFile(path);
                ++found.temporary;
                break;
            case LogFileKind_Other:
                ++found.unknown;
                break;
            }
            return true;
        });
    if (!walked)
        return;

    // Other processes may have listed files since their folders were looked at.
    const bool rewritten = rewriteIndexes([&](LogIndexMap& listedLogs, LogIndexMap& listedArchives, LogStats& record) {
        for (const auto& [name, entry] : listedLogs)
            addIndexEntry(entry.path, entry.folder, logs);
        for (const auto& [name, entry] : listedArchives)
            addIndexEntry(entry.path, entry.folder, archives);
        listedLogs = logs;
        listedArchives = archives;
        record.lastRescan = start;
    });
    if (!rewritten)
        return;
    const FileTotals zipped = totalsOf(archives);
    const FileTotals unzipped = totalsOf(logs);
    found.indexed = {zipped.count + unzipped.count, zipped.bytes + unzipped.bytes};
    found.archives = zipped.count;
    found.logs = unzipped.count;
    found.seconds = std::time(nullptr) - start;
    postIndexEvent(m_disk, found);
}

void VozIveCleaner::checkLimits() {
    if (isStopped())
        return;
    const bool diskLow = isDiskLow();
    const platform::DiskSpace disk = m_disk;
    const auto stats = readLogStats();
    const bool counted = stats && isLogStatsValid(*stats);
    // The file may hold anything, and percentages of its figures must not overflow.
    const auto bounded = [](std::int64_t total) { return std::clamp<std::int64_t>(total, 0, INT64_MAX / 100); };
    const FileTotals before =
        counted ? FileTotals{bounded(stats->zippedCount), bounded(stats->zippedBytes)} : FileTotals();
    if (stats && !diskLow && before.count <= m_maxCount && before.bytes <= m_maxBytes)
        return;

    // Archives are deleted under the locks, so that the index and the totals go with them.
    Cleaning cleaning{.archives = {}, .left = {}, .diskLow = diskLow};
    const bool cleaned = rewriteIndexes([&](LogIndexMap& /*logs*/, LogIndexMap& archives, LogStats& /*stats*/) {
        archives = presentOf(archives);
        cleaning.left = totalsOf(archives);
        cleaning.archives = oldestFirst(archives);
        cleanByCount(cleaning);
        cleanBySize(cleaning);
        archives = byName(cleaning.archives);
        cleaning.left = totalsOf(archives);
    });
    if (cleaned)
        postCleanEvent(disk, cleaning.left, cleaning.deleted);
}

void VozIveCleaner::cleanByCount(Cleaning& cleaning) {
    // The first batch goes whichever limit was passed, so that cleaning is not needed again at once.
    const std::int64_t batch = kBatchPercent * cleaning.left.count / 100;
    std::int64_t deleted = 0;
    for (auto at = cleaning.archives.begin(); at != cleaning.archives.end() && !isStopped();) {
        if (deleted > batch) {
            deleted = 0;
            if (cleaning.left.count <= 0 || cleaning.left.count < m_maxCount)
                return;
        }
        if (cleaning.deleteArchive(at))
            ++deleted;
    }
}

void VozIveCleaner::cleanBySize(Cleaning& cleaning) {
    const std::int64_t batch = kBatchPercent * cleaning.left.bytes / 100;
    auto at = cleaning.archives.begin();
    while (cleaning.diskLow || cleaning.left.bytes > m_maxBytes) {
        for (std::int64_t deleted = 0; deleted <= batch; deleted += cleaning.deleteArchive(at).value_or(0)) {
            if (at == cleaning.archives.end() || isStopped())
                return;
        }
        cleaning.diskLow = cleaning.diskLow && isDiskLow();
    }
}

PlannedCleaning::PlannedCleaning() : m_cleanTime(isCleanTimerHost() ? getNextCleanTime() : 0) {}

void PlannedCleaning::startIfDue() {
    if (m_cleanTime > 0 && std::time(nullptr) > m_cleanTime) {
        m_cleanTime = 0;
        m_cleaner.start();
    }
}

} // namespace lumvara
