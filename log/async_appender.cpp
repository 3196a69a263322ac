#include "log/async_appender.h"

#include "log/cleaner.h"
#include "platform/mapping.h"
#include "platform/process.h"

#include <atomic>
#include <mutex>
#include <new>

namespace lumvara {
namespace {

platform::Deadline stopDeadline() {
    return std::chrono::steady_clock::now() + kStopTimeout;
}

} // namespace

class VozIveAsyncAppender::Writer {
public:
    Writer(std::shared_ptr<VozIveBuffer> pool, std::unique_ptr<VozIveAppender> chain)
        : m_pool(std::move(pool)), m_chain(std::move(chain)) {
        m_pending.reserve(m_pool->getMaxBlocks());
    }

    void run() {
        while (!m_stopping) {
            // A record that gets ready during a drain raises the signal anew, so this goes on until nothing is ready.
            m_wake.wait();
            drain();
            startPlannedCleaning();
        }
        drain();
    }

    void wake() {
        if (m_threadless)
            drain();
        else
            m_wake.raise();
    }

    /// False when that had been asked before.
    bool askToStop() {
        const bool first = !m_stopping.exchange(true);
        m_wake.raise();
        return first;
    }

    /// From now on those who log do the writing. A filter that the host has given its own threads since they last
    /// wrote is seen before they write again.
    void goOnWithoutThread() {
        m_stopping = true;
        m_threadless = true;
        platform::checkFiltersAgain();
        drain();
    }

    template <class Use>
    void withChain(Use use) {
        const std::lock_guard lock(m_mutex);
        use(*m_chain);
    }

    PlannedCleaning& plannedCleaning() { return m_plannedCleaning; }

private:
    /// Stores the records that are ready, in the order in which their blocks were taken. One that is still being filled
    /// holds up those behind it, except at the end, when nobody will wait for it.
    void drain() {
        const std::lock_guard lock(m_mutex);
        const bool last = m_stopping;
        m_pool->takeReady(m_pending);
        auto waiting = m_pending.begin();
        for (LogRecord* record : m_pending) {
            if ((last || waiting == m_pending.begin()) && isLogRecordComplete(record)) {
                writeOrFallBack(m_chain, record);
                m_pool->release(record, false);
            } else {
                *waiting++ = record;
            }
        }
        m_pending.erase(waiting, m_pending.end());
    }

    void startPlannedCleaning() try {
        if (!m_stopping)
            m_plannedCleaning.startIfDue();
    } catch (const std::bad_alloc&) {
        // Writing goes on without it.
    }

    const std::shared_ptr<VozIveBuffer> m_pool;
    platform::WakeSignal m_wake;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_threadless = false;
    PlannedCleaning m_plannedCleaning;

    std::mutex m_mutex; ///< Guards what follows.
    std::unique_ptr<VozIveAppender> m_chain;
    std::vector<LogRecord*> m_pending;
};

VozIveAsyncAppender::VozIveAsyncAppender(std::shared_ptr<VozIveBuffer> pool, std::unique_ptr<VozIveAppender> chain)
    : m_writer(std::make_shared<Writer>(std::move(pool), std::move(chain))) {}

VozIveAsyncAppender::~VozIveAsyncAppender() {
    stopThread(stopDeadline());
}

bool VozIveAsyncAppender::openOutput() {
    if (m_thread.isRunning())
        return true;
    m_writer->withChain([](VozIveAppender& chain) { chain.open(); });
    if (!startThread())
        m_writer->goOnWithoutThread();
    return true;
}

void VozIveAsyncAppender::closeOutput() {
    // A thread that is held up destroys the chain when it is done.
    if (stopThread(stopDeadline()))
        m_writer->withChain([](VozIveAppender& chain) { chain.close(); });
}

LogWriteResult VozIveAsyncAppender::writeRecord(LogRecord* /*record*/) {
    m_writer->wake();
    return LogWrite_Ok;
}

void VozIveAsyncAppender::finishOutput(platform::Deadline deadline) {
    if (!stopThread(deadline))
        return;
    m_writer->goOnWithoutThread();
    m_writer->withChain([deadline](VozIveAppender& chain) { chain.finish(deadline); });
    m_writer->plannedCleaning().join(deadline);
}

bool VozIveAsyncAppender::startThread() try {
    return !platform::isExiting() && m_thread.start("lumvara-log", [writer = m_writer] { writer->run(); });
} catch (const std::bad_alloc&) {
    return false;
}

bool VozIveAsyncAppender::stopThread(platform::Deadline deadline) {
    // A thread that missed one deadline is not waited for again.
    return m_thread.join(m_writer->askToStop() ? deadline : std::chrono::steady_clock::now());
}

} // namespace lumvara
