// AES (FIPS-197) in electronic-codebook mode, which the configuration files and the log files are stored in. Nothing
// here keeps state or allocates.
#pragma once

#include <array>
#include <cstdint>

namespace lumvara {

inline constexpr std::uint32_t kAesBlockSize = 16;

using AesKey = std::array<std::uint8_t, 32>;

enum AesKeySize { AesKeySize_128 = 0, AesKeySize_256 = 1 };

struct AesKeySchedule {
    std::uint32_t blockSize = kAesBlockSize;
    std::uint32_t wordCount = 0;
    std::array<std::uint32_t, 60> encryptionKeys{};
    std::array<std::uint32_t, 60> decryptionKeys{}; ///< For the equivalent inverse cipher, in the order of use.
};

/// A key length other than 16, 24 or 32 leaves the schedule untouched.
void aesExpandKey(const std::uint8_t* key, std::uint32_t keyLength, AesKeySchedule* schedule) noexcept;

/// Takes one block through the cipher. `in` and `out` may be the same.
void aesCryptBlock(bool encrypt, const AesKeySchedule* schedule, const std::uint8_t* in, std::uint8_t* out) noexcept;

/// Takes every whole block through the cipher; bytes after the last one are neither read nor written. Always true.
bool aesProcess(bool encrypt, const std::uint8_t* key, AesKeySize keySize, const std::uint8_t* in, std::uint8_t* out,
                std::uint32_t length) noexcept;

constexpr std::int32_t aesEncryptedLength(std::int32_t length) {
    return (length & ~15) + 16;
}

/// Pads as PKCS#7 does and encrypts under a key of 32 bytes. `out` must hold `aesEncryptedLength(length)` bytes. False
/// for a negative length.
bool aesEncrypt(const std::uint8_t* key, const void* in, void* out, std::int32_t length) noexcept;

/// Undoes `aesEncrypt`. `out` must hold `length` bytes. False unless the input is whole blocks with a padding length
/// of at most 16.
bool aesDecrypt(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out, std::uint32_t length,
                std::uint32_t* outLength) noexcept;

} // namespace lumvara
