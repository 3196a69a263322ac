#include "framework/files.h"
#include "framework/json_text.h"
#include "framework/memory.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <thread>

namespace lumvara::test {
namespace {

using namespace std::string_literals;

TEST(ModelFile, TheMarkerCountsOnlyBeforeTheFirstZero) {
    const std::pair<std::string, std::string> cases[] = {
        {"VELBRISAMODELSmodel", "model"},           {"VELBRISAMODELS", ""},
        {"VELBRISAMODEL", "VELBRISAMODEL"},         {"abVELBRISAMODELSmodel", "LSmodel"},
        {"\0VELBRISAMODELS"s, "\0VELBRISAMODELS"s},
    };
    const TempFolder folder;
    for (const auto& [content, expected] : cases) {
        Buffer file;
        std::span<const std::uint8_t> model;
        ASSERT_TRUE(readWholeFile(folder.write("model", content).u16string(), file) && skipModelMarker(file, model));
        EXPECT_EQ(std::string(model.begin(), model.end()), expected);
    }
}

TEST(ModelFile, AFailedReadKeepsTheOlderContent) {
    const TempFolder folder;
    Buffer file = Buffer::copyOf("old", 3);
    EXPECT_FALSE(readWholeFile(folder.write("empty", "").u16string(), file));
    EXPECT_FALSE(readWholeFile((folder / "absent").u16string(), file));
    EXPECT_EQ(file.size(), 3U);
}

TEST(NewHandlerGuard, TheHostGetsItsHandlerBackHoweverGuardsOverlap) {
    const std::new_handler handler = [] { std::abort(); };
    std::set_new_handler(handler);

    std::optional<NewHandlerGuard> first(std::in_place), second(std::in_place);
    first.reset();
    EXPECT_EQ(std::get_new_handler(), nullptr);
    second.reset();
    EXPECT_EQ(std::get_new_handler(), handler);

    const auto churn = [] {
        for (int i = 0; i < 10000; ++i) {
            const NewHandlerGuard guard;
            ASSERT_EQ(std::get_new_handler(), nullptr);
        }
    };
    { const std::jthread one(churn), other(churn); }
    EXPECT_EQ(std::set_new_handler(nullptr), handler);
}

int depthOf(const Json::Value& value) {
    int deepest = 0;
    for (const Json::Value& member : value)
        deepest = std::max(deepest, depthOf(member));
    return value.isArray() || value.isObject() ? deepest + 1 : 0;
}

const std::string kByteOrderMark = "\xEF\xBB\xBF";

TEST(JsonText, NestingIsCountedAsTheParsersReadIt) {
    constexpr int kLimit = kMaxJsonDepth;
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string brackets(100, '[');
    const std::pair<std::string, bool> cases[] = {
        {nested(kLimit), true},
        {nested(kLimit + 1), false},
        {R"({"a": )" + nested(kLimit - 1) + "}", true},
        {R"({"a": {"b": )" + nested(kLimit - 1) + "}}", false},
        {R"([")" + brackets + R"("])", true},
        {R"(["\")" + brackets + R"("])", true},
        {R"(["\\", )" + nested(kLimit) + "]", false},
        {R"(["//", )" + nested(kLimit) + "]", false},
        {R"(["/*", )" + nested(kLimit) + R"(, "*/"])", false},
        {"[ // " + brackets + "\n]", true},
        {"[ // " + brackets + "\r]", true},
        {"// a line\n" + nested(kLimit + 1), false},
        {"[ /* " + brackets + " */ ]", true},
        {"/**/" + nested(kLimit + 1), false},
        {R"(/* " */)" + nested(kLimit + 1), false},
        {"/*/" + nested(kLimit + 1), true}, // the comment never ends, which no parser accepts
        {"[ // no line break" + nested(kLimit + 1), true},
        {R"([")" + brackets, true},
        // What follows the root is never parsed, however it nests.
        {nested(kLimit) + " " + brackets, true},
        {nested(kLimit) + nested(kLimit + 1), true},
        {R"({"a": 1} /* ] */ )" + brackets, true},
        {"[1] ]]" + brackets, true},
        {"1 " + brackets, true},
        {R"("[" )" + brackets, true},
        {"true" + brackets, true},
        {"// " + brackets + "\r\n/* [ */ 7" + brackets, true},
        // Nor is anything after a closer where none can stand: the parser fails there.
        {"]}" + nested(kLimit + 1), true},
        {"[}" + nested(kLimit + 1), true},
        // The builder's reader skips a mark at the very start, so the scan does too; anywhere else it fails the parse.
        {kByteOrderMark + nested(kLimit + 1), false},
        {kByteOrderMark + " /**/" + nested(kLimit) + brackets, true},
        {" " + kByteOrderMark + nested(kLimit + 1), true},
    };
    for (const auto& [text, shallow] : cases) {
        EXPECT_EQ(isShallowJson(text), shallow) << text;
        // Whatever a parser makes of the text, the scan must not find it shallower.
        Json::Value classic, current;
        if (Json::Reader().parse(text, classic)) {
            EXPECT_EQ(shallow, depthOf(classic) <= kLimit) << text;
        }
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &current, nullptr)) {
            EXPECT_EQ(shallow, depthOf(current) <= kLimit) << text;
        }
    }
}

} // namespace
} // namespace lumvara::test
