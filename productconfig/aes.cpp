#include "productconfig/aes.h"

#include <algorithm>
#include <bit>

namespace lumvara {
namespace {

using Byte = std::uint8_t;
using Word = std::uint32_t; ///< A column of the state, with row 0 in the highest byte.
using Box = std::array<Byte, 256>;
using Block = std::array<Byte, kAesBlockSize>;

/// The product in GF(2^8), modulo x^8 + x^4 + x^3 + x + 1.
constexpr Byte multiply(unsigned a, unsigned b) {
    unsigned product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= a;
        a = a << 1 ^ (a & 0x80 ? 0x11B : 0);
    }
    return product;
}

/// Each byte's inverse in the field, taken through the standard's affine map.
constexpr Box makeSBox() {
    // The powers of 3 are all elements but zero, and the inverse of 3^i is 3^(255 - i).
    Box powers{1};
    for (std::size_t i = 1; i < powers.size(); ++i)
        powers[i] = multiply(powers[i - 1], 3);

    constexpr Byte kAffineConstant = 0x63;
    Box box{kAffineConstant};
    for (std::size_t i = 0; i < 255; ++i) {
        const Byte b = powers[255 - i];
        box[powers[i]] = b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ kAffineConstant;
    }
    return box;
}

constexpr Box inverted(const Box& box) {
    Box inverse{};
    for (std::size_t i = 0; i < box.size(); ++i)
        inverse[box[i]] = i;
    return inverse;
}

constexpr Word wordOf(Byte row0, Byte row1, Byte row2, Byte row3) {
    return Word{row0} << 24 | Word{row1} << 16 | Word{row2} << 8 | row3;
}

constexpr Byte rowOf(Word word, int row) {
    return word >> (24 - 8 * row);
}

/// The tables of one direction of the cipher.
struct Direction {
    /// `mixing` is the first column of the matrix that mixes the columns of the state.
    constexpr Direction(const Box& substitution, std::array<Byte, 4> mixing) : box(substitution) {
        for (std::size_t i = 0; i < box.size(); ++i) {
            const Word column = wordOf(multiply(box[i], mixing[0]), multiply(box[i], mixing[1]),
                                       multiply(box[i], mixing[2]), multiply(box[i], mixing[3]));
            for (int row = 0; row < 4; ++row)
                rounds[row][i] = std::rotr(column, 8 * row);
        }
    }

    /// Both make a column from row 0 of `a`, row 1 of `b`, row 2 of `c` and row 3 of `d`.
    Word substitute(Word a, Word b, Word c, Word d) const {
        return wordOf(box[rowOf(a, 0)], box[rowOf(b, 1)], box[rowOf(c, 2)], box[rowOf(d, 3)]);
    }
    Word substituteAndMix(Word a, Word b, Word c, Word d) const {
        return rounds[0][rowOf(a, 0)] ^ rounds[1][rowOf(b, 1)] ^ rounds[2][rowOf(c, 2)] ^ rounds[3][rowOf(d, 3)];
    }

    Box box;
    std::array<std::array<Word, 256>, 4> rounds{};
};

constexpr Direction kForward(makeSBox(), {2, 1, 1, 3});
constexpr Direction kInverse(inverted(kForward.box), {14, 9, 13, 11});

Word loadWord(const Byte* bytes) {
    return wordOf(bytes[0], bytes[1], bytes[2], bytes[3]);
}

Word subWord(Word word) {
    return kForward.substitute(word, word, word, word);
}

Word inverseMixColumn(Word word) {
    // The inverse tables begin by undoing this substitution.
    word = subWord(word);
    return kInverse.substituteAndMix(word, word, word, word);
}

/// Fills all of the schedule that encryption needs, which takes half the time of the whole.
void expandForEncryption(const Byte* key, std::size_t keyLength, AesKeySchedule& schedule) {
    const std::size_t keyWords = keyLength / 4;
    schedule.blockSize = kAesBlockSize;
    schedule.wordCount = 4 * (keyWords + 7);

    auto& words = schedule.encryptionKeys;
    for (std::size_t i = 0; i < keyWords; ++i)
        words[i] = loadWord(key + 4 * i);
    Byte roundConstant = 1;
    for (std::size_t i = keyWords; i < schedule.wordCount; ++i) {
        Word word = words[i - 1];
        if (i % keyWords == 0) {
            word = subWord(std::rotl(word, 8)) ^ wordOf(roundConstant, 0, 0, 0);
            roundConstant = multiply(roundConstant, 2);
        } else if (keyWords == 8 && i % keyWords == 4) {
            word = subWord(word);
        }
        words[i] = words[i - keyWords] ^ word;
    }
}

/// Row r of the state moves by r times `kShift` columns in every round.
template <int kShift>
void runRounds(const Direction& tables, const Word* keys, std::size_t wordCount, const Byte* in, Byte* out) {
    std::array<Word, 4> state;
    for (std::size_t c = 0; c < 4; ++c)
        state[c] = loadWord(in + 4 * c) ^ keys[c];
    const auto from = [&](int column, int row) { return state[(column + row * kShift) & 3]; };

    std::size_t k = 4;
    for (; k + 4 < wordCount; k += 4) {
        const auto next = [&](int c) {
            return tables.substituteAndMix(from(c, 0), from(c, 1), from(c, 2), from(c, 3)) ^ keys[k + c];
        };
        state = {next(0), next(1), next(2), next(3)};
    }
    for (int c = 0; c < 4; ++c) {
        const Word column = tables.substitute(from(c, 0), from(c, 1), from(c, 2), from(c, 3)) ^ keys[k + c];
        for (int row = 0; row < 4; ++row)
            *out++ = rowOf(column, row);
    }
}

/// Gives the number of bytes taken.
std::uint32_t cryptWholeBlocks(bool encrypt, const AesKeySchedule& schedule, const Byte* in, Byte* out,
                               std::uint32_t length) {
    std::uint32_t done = 0;
    for (; length - done >= kAesBlockSize; done += kAesBlockSize)
        aesCryptBlock(encrypt, &schedule, in + done, out + done);
    return done;
}

} // namespace

void aesExpandKey(const std::uint8_t* key, std::uint32_t keyLength, AesKeySchedule* schedule) noexcept {
    if (!schedule || (keyLength != 16 && keyLength != 24 && keyLength != 32))
        return;
    expandForEncryption(key, keyLength, *schedule);

    const std::size_t last = schedule->wordCount - 4;
    for (std::size_t k = 0; k <= last; k += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            const Word word = schedule->encryptionKeys[last - k + c];
            schedule->decryptionKeys[k + c] = k == 0 || k == last ? word : inverseMixColumn(word);
        }
    }
}

void aesCryptBlock(bool encrypt, const AesKeySchedule* schedule, const std::uint8_t* in, std::uint8_t* out) noexcept {
    if (encrypt)
        runRounds<1>(kForward, schedule->encryptionKeys.data(), schedule->wordCount, in, out);
    else
        runRounds<-1>(kInverse, schedule->decryptionKeys.data(), schedule->wordCount, in, out);
}

bool aesProcess(bool encrypt, const std::uint8_t* key, AesKeySize keySize, const std::uint8_t* in, std::uint8_t* out,
                std::uint32_t length) noexcept {
    AesKeySchedule schedule;
    aesExpandKey(key, keySize == AesKeySize_128 ? 16 : 32, &schedule);
    cryptWholeBlocks(encrypt, schedule, in, out, length);
    return true;
}

bool aesEncrypt(const std::uint8_t* key, const void* in, void* out, std::int32_t length) noexcept {
    if (length < 0)
        return false;
    const auto* plain = static_cast<const Byte*>(in);
    auto* cipher = static_cast<Byte*>(out);
    AesKeySchedule schedule;
    expandForEncryption(key, sizeof(AesKey), schedule);
    const std::uint32_t done = cryptWholeBlocks(true, schedule, plain, cipher, length);

    Block last;
    last.fill(kAesBlockSize - (length - done));
    std::copy(plain + done, plain + length, last.begin());
    aesCryptBlock(true, &schedule, last.data(), cipher + done);
    return true;
}

bool aesDecrypt(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out, std::uint32_t length,
                std::uint32_t* outLength) noexcept {
    if (!in || !out || length == 0 || length % kAesBlockSize != 0)
        return false;
    AesKeySchedule schedule;
    aesExpandKey(key, sizeof(AesKey), &schedule);
    const std::uint32_t done = cryptWholeBlocks(false, schedule, in, out, length - kAesBlockSize);

    // Stored values rely on this lenient check: only the last byte counts, and 0 means that there is no padding.
    Block last;
    aesCryptBlock(false, &schedule, in + done, last.data());
    const Byte padding = last.back();
    if (padding > kAesBlockSize)
        return false;
    std::copy(last.begin(), last.end() - padding, out + done);
    *outLength = length - padding;
    return true;
}

} // namespace lumvara
