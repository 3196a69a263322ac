#include "log/appender.h"

#include "log/crash_locator.h"

#include <cstring>
#include <new>

namespace lumvara {
namespace {

constexpr std::uint32_t kMaxRingSize = 10'240'000;

} // namespace

bool VozIveAppender::open() noexcept {
    bool opened = false;
    try {
        opened = openOutput();
    } catch (const std::bad_alloc&) {
        // An appender that is without its file tries again at the first record.
    }
    return m_next ? m_next->open() : opened;
}

void VozIveAppender::close() {
    m_enabled = false;
    if (m_next)
        m_next->close();
    closeOutput();
}

LogWriteResult VozIveAppender::write(LogRecord* record) {
    const LogWriteResult result = writeRecord(record);
    return m_next ? m_next->write(record) : result;
}

void VozIveAppender::finish(platform::Deadline deadline) {
    finishOutput(deadline);
    if (m_next)
        m_next->finish(deadline);
}

void writeOrFallBack(std::unique_ptr<VozIveAppender>& chain, LogRecord* record) noexcept try {
    if (chain->write(record) != LogWrite_Failed)
        return;
    chain->close();
    chain = std::make_unique<VozIveMemoryAppender>(0);
    chain->open();
    chain->write(record);
} catch (const std::bad_alloc&) {
    // The next record tries again.
}

VozIveMemoryAppender::VozIveMemoryAppender(std::uint32_t size)
    : m_size(size == 0 || size > kMaxRingSize ? kDefaultLogSize : size) {}

bool VozIveMemoryAppender::openOutput() {
    const std::uint32_t bytes = m_size + kLogStartMark.size() + kLogEndMark.size();
    m_ring = platform::Mapping::allocate(bytes);
    m_cursor = 0;
    if (m_ring.data())
        put(kLogStartMark);
    updateCrashLocatorView(m_ring.data(), bytes);
    return m_ring.data() != nullptr;
}

LogWriteResult VozIveMemoryAppender::writeRecord(LogRecord* record) {
    if (!m_enabled)
        return LogWrite_Disabled;
    if (!m_ring.data() || !isLogRecordComplete(record))
        return LogWrite_NotReady;
    scrambleLogRecord(record);
    if (m_cursor - kLogStartMark.size() + record->length > m_size) {
        put(kLogEndMark);
        m_cursor = kLogStartMark.size();
    }
    if (record->length <= m_size)
        put(record->bytes());
    return LogWrite_Ok;
}

void VozIveMemoryAppender::put(std::string_view bytes) {
    std::memcpy(m_ring.data() + m_cursor, bytes.data(), bytes.size());
    m_cursor += bytes.size();
}

LogWriteResult VozIveSystemAppender::writeRecord(LogRecord* record) {
    if (!m_enabled)
        return LogWrite_Disabled;
    if (!isLogRecordComplete(record) || record->flags != LogRecordFlag_Plain)
        return LogWrite_NotReady;
    m_output.writeDebugOutput({record->text().data(), record->text().size()});
    return LogWrite_Ok;
}

} // namespace lumvara
