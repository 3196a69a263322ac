#include "log/file_appenders.h"

#include "log/crash_locator.h"
#include "platform/folder.h"
#include "platform/process.h"

#include <algorithm>

namespace lumvara {
namespace {

constexpr std::size_t kMaxUnflushed = 102'400;

} // namespace

std::u16string RotatingAppender::prepareNewFile() {
    std::u16string path;
    if (canWriteLog() && makeUniqueLogFileName(path, m_stem) && makeLogFileFolder(path))
        return path;
    m_enabled = false;
    return {};
}

void RotatingAppender::announce(const std::u16string& path, std::uint32_t nominalSize) {
    updateCrashLocatorPath(path);
    appendIndexEntry(path, nominalSize, false);
    if (hasPendingEntries() && !m_lister.isRunning()) {
        m_lister.start("lumvara-list",
                       [] { listPendingEntries(std::chrono::steady_clock::now() + kSharedFileTimeout); });
    }
}

std::string_view RotatingAppender::protect(LogRecord* record) {
    if (m_encrypt && encryptLogRecord(record, m_encrypted) && !m_encrypted.empty())
        return {m_encrypted.data(), m_encrypted.size()};
    scrambleLogRecord(record);
    return record->bytes();
}

void RotatingAppender::startCleaner() {
    if (!m_cleaner)
        m_cleaner.emplace();
    m_cleaner->start();
}

void RotatingAppender::finishOutput(platform::Deadline deadline) {
    if (m_cleaner)
        m_cleaner->join(deadline);
    m_lister.join(deadline);
    listPendingEntries(deadline);
}

VozIveFileAppender::VozIveFileAppender(std::u16string stem, std::uint32_t maxSize, bool encrypt)
    : RotatingAppender(std::move(stem), encrypt), m_maxSize(maxSize == 0 ? kDefaultLogSize : maxSize) {}

LogWriteResult VozIveFileAppender::writeRecord(LogRecord* record) {
    if (!m_enabled)
        return LogWrite_Failed;
    if (!isLogRecordComplete(record))
        return LogWrite_NotReady;
    if (!m_file && !openNewFile())
        return LogWrite_Failed;

    const std::string_view bytes = protect(record);
    m_unflushed += bytes;
    m_fileSize += bytes.size();
    if (m_fileSize > m_maxSize) {
        if (!closeFile())
            return LogWrite_Failed;
        startCleaner();
    } else if ((m_unflushed.size() > kMaxUnflushed || platform::isExiting()) && !flush()) {
        return LogWrite_Failed;
    }
    return LogWrite_Ok;
}

void VozIveFileAppender::finishOutput(platform::Deadline deadline) {
    flush();
    RotatingAppender::finishOutput(deadline);
}

bool VozIveFileAppender::openNewFile() {
    closeFile();
    const std::u16string path = makeNewFile([this](const std::u16string& next) {
        m_file = platform::LockedFile::create(next, kNewFileLockTimeout);
        if (m_file && !m_file.append(kLogStartMark)) {
            platform::removeFile(next);
            m_file = {};
        }
        return static_cast<bool>(m_file);
    });
    if (path.empty())
        return false;
    m_unflushed.clear();
    m_fileSize = kLogStartMark.size();
    announce(path, kDefaultLogSize);
    return true;
}

bool VozIveFileAppender::closeFile() {
    const bool whole = m_file && flush() && m_file.append(kLogEndMark);
    // A file system may stamp the last write with its clock's last tick, which lies before the line.
    if (m_file)
        platform::markChangedNow(m_file);
    m_file = {};
    return whole;
}

bool VozIveFileAppender::flush() {
    const bool written = m_file.append(m_unflushed);
    m_unflushed.clear();
    // Nothing may follow a gap, so the file ends here.
    if (!written)
        m_file = {};
    else if (platform::isExiting())
        platform::markChangedNow(m_file);
    return written;
}

VozIveFileMappingAppender::VozIveFileMappingAppender(std::u16string stem, std::uint32_t viewSize, bool encrypt)
    : RotatingAppender(std::move(stem), encrypt),
      m_viewSize(viewSize == 0 ? kDefaultLogSize
                               : std::clamp<std::uint32_t>(viewSize, kLogStartMark.size() + kLogEndMark.size(),
                                                           kDefaultLogSize)) {}

void VozIveFileMappingAppender::closeOutput() {
    closeView();
    m_view.close();
}

LogWriteResult VozIveFileMappingAppender::writeRecord(LogRecord* record) {
    if (!m_enabled)
        return LogWrite_Failed;
    if (!isLogRecordComplete(record))
        return LogWrite_NotReady;

    // A record that does not fit, or that the file would not keep because someone has cut it short or deleted it,
    // begins a new file.
    const std::string_view bytes = protect(record);
    if (fits(bytes) && put(bytes))
        return LogWrite_Ok;
    if (!openView() || (fits(bytes) && !put(bytes)))
        return LogWrite_Failed;
    startCleaner();
    return LogWrite_Ok;
}

void VozIveFileMappingAppender::finishOutput(platform::Deadline deadline) {
    if (m_base)
        m_view.markChanged();
    RotatingAppender::finishOutput(deadline);
}

bool VozIveFileMappingAppender::openView() {
    closeView();
    const std::u16string path = makeNewFile([this](const std::u16string& next) {
        m_base = m_view.openFile(next, m_viewSize, kNewFileLockTimeout);
        return m_base != nullptr;
    });
    if (path.empty()) {
        m_view.close();
        return false;
    }
    m_cursor = 0;
    const bool started = put(kLogStartMark);
    updateCrashLocatorView(m_base, m_viewSize);
    announce(path, m_viewSize);
    return started;
}

void VozIveFileMappingAppender::closeView() {
    if (!m_base)
        return;
    // The file keeps the mark's four bytes even where they stay zeros, which readers take for the end as well.
    m_view.setValidLength(m_cursor + kLogEndMark.size());
    if (fits(kLogEndMark))
        put(kLogEndMark);
    m_base = nullptr;
    updateCrashLocatorView(nullptr, m_viewSize);
}

bool VozIveFileMappingAppender::fits(std::string_view bytes) const {
    return m_base && m_cursor + bytes.size() + kLogEndMark.size() < m_viewSize;
}

bool VozIveFileMappingAppender::put(std::string_view bytes) {
    // The state byte comes last, so that neither a reader nor a kill finds a record that only looks complete.
    // A record that the file does not keep goes to the next log, and the end mark over it here, so that no reader
    // sees it twice.
    const bool copied = m_view.safeCopy(m_cursor, bytes.data(), bytes.size(), 1);
    if (copied)
        m_cursor += bytes.size();
    // What is stored as the process exits may be the last of the file.
    if (copied && platform::isExiting())
        m_view.markChanged();
    return copied;
}

} // namespace lumvara
