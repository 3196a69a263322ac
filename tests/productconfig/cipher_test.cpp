#include "productconfig/aes.h"
#include "productconfig/base64.h"

#include <gtest/gtest.h>

#include <numeric>

namespace lumvara {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string& digits) {
    Bytes bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

Bytes counting(std::size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

TEST(Aes, PassesTheVectorsOfFips197) {
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    for (const auto& [keyLength, cipher] : {std::pair{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                                            {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                                            {32, "8ea2b7ca516745bfeafc49904b496089"}}) {
        SCOPED_TRACE(keyLength);
        const Bytes key = counting(keyLength);
        AesKeySchedule schedule;
        aesExpandKey(key.data(), keyLength, &schedule);
        aesExpandKey(key.data(), 8, &schedule);
        Bytes block = plain;
        aesCryptBlock(true, &schedule, block.data(), block.data());
        EXPECT_EQ(block, fromHex(cipher));
        aesCryptBlock(false, &schedule, block.data(), block.data());
        EXPECT_EQ(block, plain);

        if (keyLength != 24) {
            block.push_back(0xAB);
            const AesKeySize size = keyLength == 16 ? AesKeySize_128 : AesKeySize_256;
            aesProcess(true, key.data(), size, block.data(), block.data(), block.size());
            EXPECT_EQ(block, fromHex(cipher + std::string("ab")));
        }
    }
}

TEST(Aes, PadsEveryLengthAndRestoresIt) {
    const Bytes key = counting(32);
    for (const auto& [length, padded] : {std::pair{0, 16}, {15, 16}, {16, 32}, {17, 32}, {2043, 2048}}) {
        SCOPED_TRACE(length);
        const Bytes plain = counting(length);
        Bytes cipher(aesEncryptedLength(length));
        ASSERT_TRUE(aesEncrypt(key.data(), plain.data(), cipher.data(), length));

        Bytes expected = plain;
        expected.resize(padded, padded - length);
        aesProcess(true, key.data(), AesKeySize_256, expected.data(), expected.data(), padded);
        EXPECT_EQ(cipher, expected);

        Bytes restored(cipher.size());
        std::uint32_t size = 0;
        ASSERT_TRUE(aesDecrypt(key.data(), cipher.data(), restored.data(), cipher.size(), &size));
        restored.resize(size);
        EXPECT_EQ(restored, plain);
    }
}

TEST(Aes, JudgesThePaddingByItsLastByteAlone) {
    const auto decryptedLength = [key = counting(32)](std::uint8_t lastByte, std::uint32_t length) {
        Bytes data = counting(32);
        data.back() = lastByte;
        aesProcess(true, key.data(), AesKeySize_256, data.data(), data.data(), data.size());
        std::uint32_t size = 0;
        return aesDecrypt(key.data(), data.data(), data.data(), length, &size) ? static_cast<int>(size) : -1;
    };
    EXPECT_EQ(decryptedLength(0, 32), 32);
    EXPECT_EQ(decryptedLength(16, 32), 16);
    EXPECT_EQ(decryptedLength(17, 32), -1);
    EXPECT_EQ(decryptedLength(1, 0), -1);
    EXPECT_EQ(decryptedLength(1, 15), -1);
}

std::string decoded(std::string_view text) {
    Bytes bytes(text.size() * 3 / 4);
    bytes.resize(base64Decode(text.data(), text.size(), bytes.data()));
    return {bytes.begin(), bytes.end()};
}

TEST(Base64, PassesTheVectorsOfRfc4648) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
    };
    for (const auto& [plain, text] : rows) {
        const Bytes bytes(plain.begin(), plain.end());
        std::string written(base64EncodedLength(bytes.size()) + 1, '#');
        EXPECT_EQ(base64Encode(bytes.data(), bytes.size(), written.data()), std::ssize(text));
        EXPECT_EQ(written, text + '#');
        EXPECT_EQ(decoded(text), plain);
        EXPECT_EQ(decoded(text.substr(0, text.find('='))), plain);
    }
}

TEST(Base64, AnythingOutsideTheAlphabetDecodesToNothing) {
    for (const char* text : {"====", "Zg==Zg==", "Zm9v Zm9v", "Zm9v\xFFZg", "Zm9v-_"})
        EXPECT_EQ(decoded(text), "") << text;
}

} // namespace
} // namespace lumvara
