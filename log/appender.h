// Appenders store records. They form a chain, in which each owns the next and hands every record on to it. One thread
// at a time may call a chain.
#pragma once

#include "log/log_record.h"
#include "platform/debug_output.h"
#include "platform/mapping.h"
#include "platform/thread.h"

#include <memory>

namespace lumvara {

/// The size of a log file and of the memory ring.
inline constexpr std::uint32_t kDefaultLogSize = 2'048'000;

enum LogWriteResult {
    LogWrite_Ok = 0,
    LogWrite_Failed = 1,   ///< The appender cannot write, and the chain has to be replaced.
    LogWrite_NotReady = 2, ///< There is no record, or it is not complete.
    LogWrite_Disabled = 3, ///< The appender has been closed.
};

/// `open` and `write` give the answer of the last appender in the chain.
class VozIveAppender {
public:
    VozIveAppender() = default;
    VozIveAppender(const VozIveAppender&) = delete;
    VozIveAppender& operator=(const VozIveAppender&) = delete;
    virtual ~VozIveAppender() = default;

    bool open() noexcept;
    void close();
    LogWriteResult write(LogRecord* record);

    /// For the exit of the process: stores what is held back and waits for threads, but closes nothing, as the host may
    /// still log.
    void finish(platform::Deadline deadline);

    void setNext(std::unique_ptr<VozIveAppender> next) { m_next = std::move(next); }

protected:
    // Each appender's own share of the operations above.
    virtual bool openOutput() { return true; }
    virtual void closeOutput() {}
    virtual LogWriteResult writeRecord(LogRecord* record) = 0;
    virtual void finishOutput(platform::Deadline /*deadline*/) {}

    bool m_enabled = true;

private:
    std::unique_ptr<VozIveAppender> m_next;
};

/// Writes to a chain. One that fails is replaced by a memory appender, for good; a want of memory costs only the
/// record.
void writeOrFallBack(std::unique_ptr<VozIveAppender>& chain, LogRecord* record) noexcept;

/// Keeps the latest records, scrambled, in a ring that the crash locator points at.
class VozIveMemoryAppender final : public VozIveAppender {
public:
    /// Size 0 stands for the default.
    explicit VozIveMemoryAppender(std::uint32_t size);

private:
    bool openOutput() override;
    LogWriteResult writeRecord(LogRecord* record) override;
    void put(std::string_view bytes);

    const std::uint32_t m_size;
    platform::Mapping m_ring;
    std::size_t m_cursor = 0;
};

/// Shows lines in the debugger output. It must come before any appender that scrambles them.
class VozIveSystemAppender final : public VozIveAppender {
    LogWriteResult writeRecord(LogRecord* record) override;

    /// What it keeps of standard error, so that nothing is left open when the chain goes.
    platform::DebugOutput m_output;
};

} // namespace lumvara
