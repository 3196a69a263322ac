/*
 * Keeps a count of references in the same allocation as the bytes, so one free releases both.
 * Copying raises the count and resetting lowers it; the count is a plain integer, without atomic
 * updates.
 */
#include "framework/buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace lumvara {

Buffer::Buffer(const Buffer& other) noexcept : m_block(other.m_block) {
    if (m_block)
        ++m_block->references;
}

Buffer Buffer::allocate(std::size_t bytes) noexcept {
    Buffer buffer;
    // The limit keeps the sum from overflowing; a larger request ends as a null buffer, just like
    // a failed malloc.
    if (void* memory = bytes <= PTRDIFF_MAX - sizeof(Block) ? std::malloc(sizeof(Block) + bytes) : nullptr)
        buffer.m_block = new (memory) Block{.references = 1, .size = bytes};
    return buffer;
}

Buffer Buffer::copyOf(const void* source, std::size_t bytes) noexcept {
    Buffer buffer = allocate(bytes);
    // With no bytes to copy, the source is not touched.
    if (buffer && bytes > 0)
        std::memcpy(buffer.data(), source, bytes);
    return buffer;
}

bool Buffer::renew(std::size_t bytes) noexcept {
    if (m_block && !isShared() && size() == bytes)
        return true;
    reset(); // first, so that the new block may take the old one's place
    *this = allocate(bytes);
    return m_block != nullptr;
}

void Buffer::reset() noexcept {
    Block* block = std::exchange(m_block, nullptr);
    if (block && --block->references == 0)
        std::free(block);
}

} // namespace lumvara
