#include "log/logger.h"

#include "log/async_appender.h"
#include "log/crash_locator.h"
#include "log/file_appenders.h"
#include "log/log.h"
#include "log/log_config.h"
#include "platform/module.h"
#include "platform/process.h"
#include "productconfig/lasting.h"
#include "productconfig/product_config.h"

#include <new>
#include <utility>

namespace lumvara {
namespace {

constexpr std::uint32_t kBlockCount = 100;
constexpr std::uint32_t kBlockSize = 2048;

/// The logger is left as it is, since other threads and the host's own clean-up may still log. Only a leak detector
/// gets to see it destroyed.
void cleanUpAtExit() noexcept try {
    VozIveger*& logger = *getLogger();
    logger->finish();
    if (isLeakDetectorLoaded())
        std::destroy_at(std::exchange(logger, nullptr));
} catch (const std::bad_alloc&) {
    // The process is ending anyway.
}

bool readLoggingSwitch() {
    if (!getSupportBool(u"WriteLog"))
        return false;
    // A thread that is held up by a slow disk cannot be ended in time, so its code must never be unloaded.
    platform::Module::findSelf().keepLoaded();
    platform::setExitHandler(cleanUpAtExit);
    return true;
}

} // namespace

bool VozIveger::isEnabled(int level) {
    static constinit Lasting<bool> switchedOn;
    return !platform::isForkedChild() && switchedOn.get(readLoggingSwitch) && level <= getLevel();
}

int VozIveger::getLevel() {
    static constinit Lasting<int> level;
    return level.get([] { return getLogConfigInt(kLogLevel); });
}

void VozIveger::log(int level, const char* file, int line, const char* function, const char* module, const char* format,
                    std::va_list values) {
    if (!m_setUp)
        setUp();
    LogRecord* record = m_buffer->acquire();
    if (!record)
        postErrorEvent(m_name, LogError_PoolExhausted, m_buffer->getTotalBlocks());
    LogRecordWriter writer(record, m_buffer->getBlockSize());
    formatLogLine(writer, level, file, line, function, module, format, values);
    write(record);
}

void VozIveger::finish() {
    if (!m_setUp || m_finished.exchange(true))
        return;
    const platform::Deadline deadline = std::chrono::steady_clock::now() + kStopTimeout;
    const auto lock = m_synchronous ? std::unique_lock(m_mutex) : std::unique_lock<std::mutex>();
    m_appender->finish(deadline);
    if (m_cleaner)
        m_cleaner->join(deadline);
    m_locatorPointer.close();
}

/// When memory runs out on the way, the next message starts over. So the step that makes a file comes last.
void VozIveger::setUp() {
    // This asks the loader, whose lock another thread that waits for the mutex may hold.
    getCachedAppFolderName();
    {
        const std::lock_guard lock(m_mutex);
        if (m_setUp)
            return;
        if (!m_buffer)
            m_buffer = std::make_shared<VozIveBuffer>(kBlockCount, kBlockSize);
        if (m_synchronous)
            m_cleaner.emplace();
        fillCrashLocator(m_buffer->getPoolBase(), m_buffer->getPoolBytes());
        m_appender = createAppenders();
        publishCrashLocator(m_locatorPointer);
        m_appender->open();
        m_setUp = true;
    }
    if (platform::isExiting())
        finish();
}

std::unique_ptr<VozIveAppender> VozIveger::createAppenders() const {
    const std::uint32_t flags = getLogConfigInt(kSystemMode) == 1 ? m_flags | LogFlag_System : m_flags;
    const bool encrypt = (flags & LogFlag_Encrypt) != 0;

    // From the end of the chain to its head.
    std::unique_ptr<VozIveAppender> chain;
    const auto prepend = [&chain](std::unique_ptr<VozIveAppender> appender) {
        appender->setNext(std::move(chain));
        chain = std::move(appender);
    };
    if ((flags & LogFlag_Memory) || !(flags & (LogFlag_System | LogFlag_FileMapping | LogFlag_File)))
        prepend(std::make_unique<VozIveMemoryAppender>(0));
    if (flags & LogFlag_File)
        prepend(std::make_unique<VozIveFileAppender>(m_name, 0, encrypt));
    if (flags & LogFlag_FileMapping)
        prepend(std::make_unique<VozIveFileMappingAppender>(m_name, 0, encrypt));
    if (flags & LogFlag_System)
        prepend(std::make_unique<VozIveSystemAppender>());
    if (flags & LogFlag_Async)
        return std::make_unique<VozIveAsyncAppender>(m_buffer, std::move(chain));
    return chain;
}

void VozIveger::write(LogRecord* record) {
    if (!m_synchronous) {
        m_appender->write(record);
        return;
    }
    const std::lock_guard lock(m_mutex);
    writeOrFallBack(m_appender, record);
    m_buffer->release(record, true);
    m_cleaner->startIfDue();
}

} // namespace lumvara
