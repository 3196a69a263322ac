#include "log/record_pool.h"

#include <cstring>
#include <new>

namespace lumvara {

VozIveBuffer::VozIveBuffer(std::uint32_t blockCount, std::uint32_t blockSize)
    : m_blockCount(blockCount), m_blockSize(blockSize), m_pool(platform::Mapping::allocate(getPoolBytes())) {
    m_free.reserve(getMaxBlocks());
    m_ready.reserve(getMaxBlocks());
    m_extra.reserve(kMaxExtraBlocks);
    for (std::size_t i = m_pool.data() ? blockCount : 0; i-- > 0;)
        m_free.push_back(reinterpret_cast<LogRecord*>(m_pool.data() + i * blockSize));
}

LogRecord* VozIveBuffer::acquire() {
    const std::lock_guard lock(m_mutex);
    if (!m_free.empty()) {
        m_ready.push_back(m_free.back());
        m_free.pop_back();
        return m_ready.back();
    }
    std::byte* extra = m_extra.size() < kMaxExtraBlocks ? new (std::nothrow) std::byte[m_blockSize]() : nullptr;
    if (!extra)
        return nullptr;
    m_extra.emplace_back(extra);
    return m_ready.emplace_back(reinterpret_cast<LogRecord*>(extra));
}

void VozIveBuffer::release(LogRecord* block, bool clearReady) {
    if (!block)
        return;
    // Nothing but zeros lies beyond a record's length.
    std::memset(block, 0, block->length);
    const std::lock_guard lock(m_mutex);
    m_free.push_back(block);
    if (clearReady)
        m_ready.clear();
}

void VozIveBuffer::takeReady(std::vector<LogRecord*>& out) {
    const std::lock_guard lock(m_mutex);
    out.insert(out.end(), m_ready.begin(), m_ready.end());
    m_ready.clear();
}

std::uint32_t VozIveBuffer::getTotalBlocks() const {
    const std::lock_guard lock(m_mutex);
    return m_blockCount + static_cast<std::uint32_t>(m_extra.size());
}

} // namespace lumvara
