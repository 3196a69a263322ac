#pragma once

#include "log/log_record.h"
#include "platform/mapping.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lumvara {

/// The blocks that records are made in, and the order in which they were taken. Safe across threads. Only the
/// constructor can throw.
class VozIveBuffer {
public:
    /// When the pool runs dry, this many more blocks may come from the heap. They are kept for reuse.
    static constexpr std::uint32_t kMaxExtraBlocks = 1000;

    VozIveBuffer(std::uint32_t blockCount, std::uint32_t blockSize);

    /// A block of zeros, which is entered in the ready list at once; null when none is left.
    LogRecord* acquire();

    /// Takes a block back; nothing for null. `clearReady` is for a logger whose ready list nobody drains.
    void release(LogRecord* block, bool clearReady);

    /// Moves the ready list to the end of `out`, which must have room for `getMaxBlocks` entries.
    void takeReady(std::vector<LogRecord*>& out);

    const void* getPoolBase() const { return m_pool.data(); }
    std::uint32_t getPoolBytes() const { return m_blockCount * m_blockSize; }
    std::uint32_t getBlockSize() const { return m_blockSize; }
    std::uint32_t getMaxBlocks() const { return m_blockCount + kMaxExtraBlocks; }
    std::uint32_t getTotalBlocks() const;

private:
    const std::uint32_t m_blockCount;
    const std::uint32_t m_blockSize;
    const platform::Mapping m_pool;

    mutable std::mutex m_mutex;
    std::vector<LogRecord*> m_free;
    std::vector<LogRecord*> m_ready;
    std::vector<std::unique_ptr<std::byte[]>> m_extra;
};

} // namespace lumvara
