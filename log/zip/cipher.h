#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lumvara::zip {

/// The traditional zip encryption (APPNOTE, section 6.1), for the bytes of one entry. It is weak by today's standards,
/// but it is what the readers of our archives understand.
class Cipher {
public:
    explicit Cipher(std::string_view password);

    /// Encrypts the next bytes of the entry in place.
    void encrypt(std::span<std::uint8_t> bytes);

private:
    void absorb(std::uint8_t plain);

    std::uint32_t m_key0 = 0x12345678;
    std::uint32_t m_key1 = 0x23456789;
    std::uint32_t m_key2 = 0x34567890;
};

} // namespace lumvara::zip
