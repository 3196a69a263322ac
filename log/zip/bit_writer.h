#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace lumvara::zip {

/// Takes the next bytes of a stream. It may overwrite them, so that they can be encrypted without a copy.
using ByteSink = std::function<void(std::span<std::uint8_t>)>;

/// Packs bits into bytes, lowest first, and hands them to a sink a buffer at a time.
class BitWriter {
public:
    explicit BitWriter(ByteSink sink) : m_sink(std::move(sink)) {}

    /// Appends up to 32 bits. `bits` has none set above `count`.
    void put(std::uint32_t bits, unsigned count) {
        m_waiting |= std::uint64_t{bits} << m_waitingCount;
        m_waitingCount += count;
        if (m_waitingCount >= 32) {
            store(4);
            if (m_stored == m_buffer.size())
                drain();
        }
    }

    void padToByte() { put(0, (8 - m_waitingCount % 8) % 8); }

    /// Pads the stream and hands over the rest of it.
    void finish() {
        padToByte();
        store(m_waitingCount / 8);
        drain();
    }

private:
    void store(unsigned bytes) {
        const std::uint64_t waiting = m_waiting;
        std::uint8_t* const target = m_buffer.data() + m_stored;
        for (unsigned i = 0; i < bytes; ++i)
            target[i] = static_cast<std::uint8_t>(waiting >> 8 * i);
        m_stored += bytes;
        m_waiting = waiting >> 8 * bytes;
        m_waitingCount -= 8 * bytes;
    }

    void drain() { m_sink({m_buffer.data(), std::exchange(m_stored, 0)}); }

    ByteSink m_sink;
    std::uint64_t m_waiting = 0;
    unsigned m_waitingCount = 0;
    std::size_t m_stored = 0;
    std::array<std::uint8_t, 16384> m_buffer{};
};

} // namespace lumvara::zip
