#pragma once

#include "log/appender.h"
#include "log/record_pool.h"

namespace lumvara {

/// How long closing and the exit of the process wait for the logging threads.
inline constexpr std::chrono::milliseconds kStopTimeout{300};

/// Has a writer thread take records from the pool's ready list, write them to a chain and release them. Any thread may
/// call `write`, which only wakes the writer. Where there is no writer, because none could be started or the process is
/// exiting, it does the writer's work itself.
class VozIveAsyncAppender final : public VozIveAppender {
public:
    VozIveAsyncAppender(std::shared_ptr<VozIveBuffer> pool, std::unique_ptr<VozIveAppender> chain);
    ~VozIveAsyncAppender() override;

private:
    class Writer;

    bool openOutput() override;
    void closeOutput() override;
    LogWriteResult writeRecord(LogRecord* record) override;
    void finishOutput(platform::Deadline deadline) override;

    bool startThread();
    bool stopThread(platform::Deadline deadline);

    /// Shared with the thread, which may outlive this object when it is held up.
    const std::shared_ptr<Writer> m_writer;
    platform::Thread m_thread;
};

} // namespace lumvara
