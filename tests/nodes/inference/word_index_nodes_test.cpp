/*
 * Checks the node that looks up the words of a text in a JSON table and the node that brings the
 * resulting list to a fixed length. The lookup node takes the path of its table from its data,
 * tries again after a failed load and keeps the first table that has entries, so the order of the
 * runs on one node matters. The tests with deep nesting run in a process and on a small stack of
 * their own.
 */
#include "framework/json_text.h"
#include "tests/support/node_runner.h"
#include "tests/support/own_process.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_folder.h"

namespace lumvara::test {
namespace {

using namespace std::string_view_literals;
using testing::ElementsAre;

class WordToIndex : public testing::Test {
protected:
    Outcome run(const std::string& table, const InputData& record) {
        node.data.push("words.json", folder.write("words.json", table).u16string());
        return node.run({record});
    }

    TempFolder folder;
    NodeRunner node{"WordToIndexNode", R"("lutFileName": "words.json")"};
};

TEST_F(WordToIndex, LooksUpEveryWordThatAZeroEnds) {
    // The sv suffix keeps the zeros inside the literals. A last word without a zero is dropped,
    // and so are empty words and words that differ in case or are only the start of an entry.
    const std::pair<std::u16string_view, IntVec> cases[] = {
        {u"hello\0wörld\0hello\0"sv, {7, -2, 7}},
        {u"hello\0wörld"sv, {7}},
        {u"Hello\0\0hell\0wörld\0"sv, {-2}},
        {u""sv, {}},
    };
    for (const auto& [text, expected] : cases) {
        ASSERT_EQ(run(R"({"hello": 7, "wörld": -2})", textRecord(text)), kSuccess);
        EXPECT_EQ(node.output<IntVec>(), expected);
        // The record stays in the node's data, whereas the padding node below uses up its input.
        EXPECT_TRUE(node.holds("in0"));
    }
}

TEST_F(WordToIndex, TriesAgainUntilATableLoadsAndThenKeepsIt) {
    const InputData text = textRecord(u"a\0b\0"sv);
    EXPECT_EQ(node.run({text}), failure("Inference node pop file path failed!"));
    EXPECT_EQ(run("{", text), failure("Error parsing JSON file: "));
    EXPECT_EQ(run(std::string(5000, '['), text), failure("Error parsing JSON file: "));
    EXPECT_EQ(run("[1]", text), failure("WordToIndexNode::loadLut, wordIdxLut is not object!"));
    // 2147483648 is one more than a 32-bit integer holds. One bad entry refuses the whole table,
    // although "a" is valid.
    for (const std::string value : {R"("2")", "2147483648", "2.5", "null"}) {
        EXPECT_EQ(run(R"({"a": 1, "b": )" + value + "}", text),
                  failure("WordToIndexNode::loadLut, word index is not a 32-bit integer!"));
    }
    // An empty table is accepted but does not count as loaded, since the next run reads a new one.
    EXPECT_EQ(run("{}", text), kSuccess);

    ASSERT_EQ(run(R"({"b": 3})", text), kSuccess);
    EXPECT_FALSE(node.holds("words.json"));
    ASSERT_EQ(run(R"({"b": 4})", text), kSuccess);
    // Still 3 from the first table, not 4. The second path is left in place because the node no
    // longer asks for it.
    EXPECT_THAT(node.output<IntVec>(), ElementsAre(3));
    EXPECT_TRUE(node.holds("words.json"));
}

TEST_F(WordToIndex, ATableNestedTooDeepForASmallStackIsAParseFailure) {
    const auto withMember = [](int depth) {
        // The object around the arrays is a level of its own, so kMaxJsonDepth arrays are one
        // level too many. One fewer can be parsed, and the table is then refused for its contents.
        return R"({"a": 1, "nested": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    const std::pair<std::string, Outcome> cases[] = {
        {withMember(900), failure("Error parsing JSON file: ")},
        {withMember(kMaxJsonDepth), failure("Error parsing JSON file: ")},
        {withMember(kMaxJsonDepth - 1), failure("WordToIndexNode::loadLut, word index is not a 32-bit integer!")},
        // The reader skips a byte-order mark at the start, and reads the root and no further.
        {"\xEF\xBB\xBF" + withMember(900), failure("Error parsing JSON file: ")},
        {R"({"a": 1} )" + std::string(40, '['), kSuccess},
    };
    // A process for each, so that one that overflows the stack leaves the others to run.
    for (const auto& [table, outcome] : cases) {
        SCOPED_TRACE(table.substr(0, 100));
        inOwnProcess([&] {
            onSmallStack([&] {
                EXPECT_EQ(run(table, textRecord(u"a\0"sv)), outcome);
                if (outcome == kSuccess) {
                    EXPECT_THAT(node.output<IntVec>(), ElementsAre(1));
                }
            });
        });
    }
}

TEST_F(WordToIndex, RefusesARecordWithoutText) {
    EXPECT_EQ(run(R"({"a": 1})", intRecord({1, 0})), failure("WordToIndex node input data has no text!"));
}

std::string paddingParams(int maxLength, int type) {
    return R"("wordIndexPaddingValue": -1, "maxLength": )" + std::to_string(maxLength) + R"(, "wordIndexPaddingType": )"
           + std::to_string(type);
}

TEST(WordIndexPadding, PadsOrCutsToTheLength) {
    // Type 0 pads in front and type 1 at the end, while type 2 gives an empty list when there are
    // too few words. Longer lists keep their first words: {5, 6, 7} cut to 2 is {5, 6}.
    const std::tuple<int, int, IntVec> cases[] = {
        {5, 0, {-1, -1, 5, 6, 7}}, {5, 1, {5, 6, 7, -1, -1}}, {5, 2, {}}, {3, 2, {5, 6, 7}}, {2, 0, {5, 6}}, {0, 1, {}},
    };
    for (const auto& [maxLength, type, expected] : cases) {
        NodeRunner node("WordIndexPaddingNode", paddingParams(maxLength, type));
        ASSERT_EQ(node.run({IntVec{5, 6, 7}}), kSuccess);
        EXPECT_EQ(node.output<IntVec>(), expected) << paddingParams(maxLength, type);
        EXPECT_FALSE(node.holds("in0"));
    }
    EXPECT_EQ(initMessage("WordIndexPaddingNode", paddingParams(-1, 0)),
              "WordIndexPadding node maxLength is negative!");
}

} // namespace
} // namespace lumvara::test
