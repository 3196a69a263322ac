#include "log/zip/cipher.h"

#include "log/zip/crc32.h"

namespace lumvara::zip {

Cipher::Cipher(std::string_view password) {
    for (const char character : password)
        absorb(static_cast<std::uint8_t>(character));
}

void Cipher::encrypt(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& byte : bytes) {
        const std::uint32_t factor = (m_key2 & 0xFFFF) | 2;
        absorb(byte);
        byte ^= static_cast<std::uint8_t>(factor * (factor ^ 1) >> 8);
    }
}

void Cipher::absorb(std::uint8_t plain) {
    m_key0 = shiftIntoCrc32(m_key0, plain);
    m_key1 = (m_key1 + (m_key0 & 0xFF)) * 134775813 + 1;
    m_key2 = shiftIntoCrc32(m_key2, m_key1 >> 24);
}

} // namespace lumvara::zip
