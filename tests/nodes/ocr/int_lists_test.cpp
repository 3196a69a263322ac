/*
 * Checks parseTwoDimIntArray, which reads a count of lists, then each list as its length and
 * values. A negative count, or one that outruns the words, empties the whole result; surplus words
 * are ignored.
 */
#include "nodes/ocr/int_lists.h"

#include <gtest/gtest.h>

namespace lumvara {
namespace {

TEST(IntLists, NoCountIsTrustedBeyondTheWords) {
    const std::pair<IntVec, std::vector<IntVec>> cases[] = {
        {{2, 2, 10, 20, 1, -5}, {{10, 20}, {-5}}},
        {{1, 2, 5, 6, 99, 98}, {{5, 6}}},
        {{1, 0}, {{}}},
        {{}, {}},
        {{0, 1, 1}, {}},
        {{2, 2, 10, 20, 2, 30}, {}},
        {{2, 1, 10}, {}},
        {{1, -1, 7}, {}},
        {{-1, 0}, {}},
    };
    for (const auto& [words, lists] : cases)
        EXPECT_EQ(parseTwoDimIntArray(words), lists) << testing::PrintToString(words);
}

} // namespace
} // namespace lumvara
