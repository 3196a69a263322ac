#include "log/zip/deflate.h"
#include "log/zip/huffman.h"
#include "tests/log/zip/samples.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

namespace lumvara::zip {
namespace {

using test::deflated;
using test::logText;
using test::noise;

/// Whether zlib reads the stream to its very end and finds the input in it.
bool inflatesTo(std::string stream, const std::string& input) {
    std::string output(input.size() + 1, '\0');
    z_stream state{};
    inflateInit2(&state, -MAX_WBITS);
    state.next_in = reinterpret_cast<Bytef*>(stream.data());
    state.avail_in = stream.size();
    state.next_out = reinterpret_cast<Bytef*>(output.data());
    state.avail_out = output.size();
    const bool ended = inflate(&state, Z_FINISH) == Z_STREAM_END && state.avail_in == 0;
    output.resize(state.total_out);
    inflateEnd(&state);
    return ended && output == input;
}

TEST(Deflate, EveryKindOfInputComesBackAndIsAsSmallAsItShouldBe) {
    const struct {
        const char* what;
        std::string input;
        std::size_t atMost;
    } cases[] = {
        {"empty", "", 2},
        {"one byte", "x", 3},
        {"a short text, in the fixed codes", "to be or not to be, to be or not", 22},
        {"log text", logText(400'000), 60'000},
        {"incompressible, in seven stored blocks", noise(200'000), 200'000 + 7 * 5},
        {"one long run", std::string(1'000'000, 'a'), 1'100},
        {"more matches than a block takes", noise(400'000, 8), 180'000},
        {"a repeat from as far back as we look", noise(1) + noise(32'506) + noise(32'506) + noise(32'506), 33'500},
        {"a repeat from beyond the format's reach", noise(32'769) + noise(32'769), 65'560},
        {"changing kinds", std::string(90'000, '\0') + noise(70'000) + logText(50'000) + noise(9), 79'000},
    };
    const auto deflater = std::make_unique<Deflater>();
    for (const auto& [what, input, atMost] : cases) {
        SCOPED_TRACE(what);
        const std::string stream = deflated(*deflater, input);
        EXPECT_TRUE(inflatesTo(stream, input));
        EXPECT_LE(stream.size(), atMost);
        EXPECT_TRUE(stream == deflated(*std::make_unique<Deflater>(), input)) << "the streams before it left a trace";
    }
}

TEST(Deflate, TheInputMayEndAnywhereAroundTheEdgesOfABlockAndTheWindow) {
    const auto deflater = std::make_unique<Deflater>();
    for (const std::string& input : {noise(100'000), logText(100'000), std::string(100'000, '\0')}) {
        for (const std::size_t edge : {2, 259, 32'767, 65'274, 65'536, 98'304}) {
            for (std::size_t size = edge - 2; size <= edge + 2; ++size) {
                const std::string start = input.substr(0, size);
                EXPECT_TRUE(inflatesTo(deflated(*deflater, start), start)) << size;
            }
        }
    }
}

TEST(Deflate, MatchesOfEveryLengthComeBack) {
    const std::string pattern = noise(300);
    std::string input = pattern;
    for (std::size_t length = pattern.size(); length > 0; --length)
        input += pattern.substr(0, length) + noise(length % 50 + 1);
    EXPECT_TRUE(inflatesTo(deflated(*std::make_unique<Deflater>(), input), input));
}

TEST(Huffman, CodesAreCompleteAndWithinTheirLimitWhateverTheCounts) {
    // Fibonacci counts make the deepest tree there is.
    std::vector<std::uint32_t> skewed{0, 1, 1};
    while (skewed.size() < 24)
        skewed.push_back(skewed.end()[-1] + skewed.end()[-2]);

    for (const std::vector<std::uint32_t>& counts : {skewed, {0, 0, 0}, {9, 0, 0}, {0, 0, 9}}) {
        for (const int limit : {7, 15}) {
            const PrefixCode code = huffmanCode(counts, limit);
            int covered = 0;
            for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
                const int length = code[symbol].length;
                ASSERT_LE(length, limit);
                EXPECT_TRUE(length > 0 || counts[symbol] == 0);
                covered += length > 0 ? 1 << (limit - length) : 0;
            }
            EXPECT_EQ(covered, 1 << limit);
        }
    }
}

} // namespace
} // namespace lumvara::zip
