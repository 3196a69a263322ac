#include "log/log_index.h"

#include "log/log_config.h"
#include "platform/folder.h"
#include "platform/path.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace lumvara {
namespace {

using platform::LockedFile;

LockedFile openToChange(const std::u16string& path) {
    return LockedFile::open(path, platform::WriteMode::OpenOrCreate, platform::Sharing::None, kSharedFileTimeout);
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

LogIndexFile::LogIndexFile(LogFileKind kind)
    : m_kind(kind), m_file(openToChange(kind == LogFileKind_Log ? getLogIndexPath() : getZipIndexPath())) {}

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
    return m_file.append(linesOf(entries));
}

bool LogIndexFile::replace(const LogIndexMap& entries) {
    // Written over the old lines and then cut, so that a list that shrinks needs no room on a full disk.
    const std::string lines = linesOf(entries);
    return m_file->seek(0) && m_file->write(lines.data(), lines.size()) && m_file->truncate(lines.size());
}

void appendIndexEntry(const std::u16string& path, std::uint32_t size, bool zipped) {
    if (size == 0)
        size = static_cast<std::uint32_t>(platform::inspectEntry(path).size);
    const std::string line = LogIndexEntry{getCachedAppFolderName(), path, size}.toLine();
    if (line.empty())
        return;
    if (zipped)
        updateLogStats(0, 1, size);
    else
        updateLogStats(1, 0, 0);
    openToChange(zipped ? getZipIndexPath() : getLogIndexPath()).append(line);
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

bool writeLogStats(const LogStats& stats) {
    if (!isLogStatsValid(stats))
        return false;
    LockedFile file = openToChange(getLogStatsPath());
    return writeRecord(file, stats);
}

bool updateLogStats(std::int64_t unzipped, std::int64_t zipped, std::int64_t zippedBytes) {
    LockedFile file = openToChange(getLogStatsPath());
    auto stats = readRecord(file);
    if (!stats)
        return false;
    if (!isLogStatsValid(*stats))
        stats = LogStats();
    addTo(stats->unzippedCount, unzipped);
    addTo(stats->zippedCount, zipped);
    addTo(stats->zippedBytes, zippedBytes);
    return writeRecord(file, *stats);
}

bool canWriteLog() {
    if (!isKnownLogHost() || getCachedLogDirectory().empty())
        return false;
    const auto stats = readLogStats();
    if (!stats)
        return false;
    if (isLogStatsValid(*stats)) {
        const int maxCount = getLogConfigInt(kMaxUnzipCount);
        const std::int64_t maxBytes = std::int64_t{getLogConfigInt(kMaxHistorySizeMB)} << 20;
        if ((maxCount > 0 && stats->unzippedCount >= maxCount) || (maxBytes > 0 && stats->zippedBytes > maxBytes))
            return false;
    }
    return std::cmp_greater(platform::getDiskSpaceMB(getCachedLogDirectory()).freeMB, getLogConfigInt(kMinDiskSizeMB));
}

} // namespace lumvara
