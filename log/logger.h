#pragma once

#include "log/appender.h"
#include "log/cleaner.h"
#include "log/record_pool.h"

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumvara {

/// Which appenders a logger's chain gets.
enum LogFlags : std::uint32_t {
    LogFlag_Async = 1,
    LogFlag_Memory = 2,
    LogFlag_File = 4,
    LogFlag_FileMapping = 8,
    LogFlag_Encrypt = 16,
    LogFlag_System = 32,
};

/// Turns messages into records and hands them to its appenders. It owns no memory, file or thread until the first
/// message. Safe across threads.
class VozIveger {
public:
    explicit VozIveger(std::uint32_t flags = LogFlag_Async | LogFlag_FileMapping) noexcept : m_flags(flags) {}

    /// Whether the installation has logging switched on and the level passes. Never in a forked child, which has the
    /// parent's logger but not its threads.
    static bool isEnabled(int level);
    static int getLevel();

    void log(int level, const char* file, int line, const char* function, const char* module, const char* format,
             std::va_list values);

    /// For the exit of the process: stores what is pending and ends the threads, if that takes no longer than
    /// `kStopTimeout`. Later messages are stored before `log` returns.
    void finish();

private:
    void setUp();
    std::unique_ptr<VozIveAppender> createAppenders() const;
    void write(LogRecord* record);

    const std::uint32_t m_flags;
    const bool m_synchronous = (m_flags & LogFlag_Async) == 0;
    const std::u16string m_name; ///< The stem of file names. Being empty, it stands for the executable's name.
    std::atomic<bool> m_setUp = false;
    std::atomic<bool> m_finished = false;

    std::mutex m_mutex; ///< Held for the set-up, and around the chain of a synchronous logger.
    platform::SharedView m_locatorPointer;
    std::shared_ptr<VozIveBuffer> m_buffer;
    std::unique_ptr<VozIveAppender> m_appender;
    std::optional<PlannedCleaning> m_cleaner; ///< A writer thread has its own instead.
};

} // namespace lumvara
