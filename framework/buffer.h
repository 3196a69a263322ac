#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace lumvara {

/// A reference to a block of bytes from `malloc`, aligned for any element type. Copies share the block, and the last
/// one frees it. Like the graph that holds it, a block belongs to one thread at a time.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer& other) noexcept;
    Buffer(Buffer&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    Buffer& operator=(Buffer other) noexcept {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~Buffer() { reset(); }

    /// An uninitialised block, or a null buffer when memory is exhausted. A block of no bytes is not null.
    static Buffer allocate(std::size_t bytes) noexcept;

    /// Like `allocate`, filled from `source`.
    static Buffer copyOf(const void* source, std::size_t bytes) noexcept;

    /// Makes this the only reference to a block of `bytes`: its own block when it is one already, which is how a node
    /// keeps an image-sized block from one run to the next instead of taking fresh pages each time; else a new one, and
    /// other references keep the old block. The bytes are uninitialised either way. False, with this buffer null, when
    /// memory is exhausted.
    bool renew(std::size_t bytes) noexcept;

    /// Drops this reference.
    void reset() noexcept;

    explicit operator bool() const { return m_block != nullptr; }
    std::uint8_t* data() const { return m_block ? reinterpret_cast<std::uint8_t*>(m_block + 1) : nullptr; }
    std::size_t size() const { return m_block ? m_block->size : 0; }

    /// Whether another reference to the block exists.
    bool isShared() const { return m_block && m_block->references > 1; }

    /// The whole elements that the block holds; none for a null buffer.
    template <class T>
    std::span<T> as() const {
        return {reinterpret_cast<T*>(data()), size() / sizeof(T)};
    }

private:
    /// Lies directly before the bytes.
    struct alignas(std::max_align_t) Block {
        std::size_t references;
        std::size_t size;
    };

    Block* m_block = nullptr;
};

} // namespace lumvara
