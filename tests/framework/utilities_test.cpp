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
#include <random>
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

/// Small documents that mix what the scan has to read as the parsers do: nesting on both sides of the limit, strings
/// with escapes and brackets, comments, scalars, whitespace, a byte-order mark and text after the root. A quarter of
/// them are flawed: now and then a token that the parsers refuse, and perhaps one character of damage anywhere. The
/// same seed gives the same documents.
class JsonMaker {
public:
    std::string next() {
        m_flawed = chance(25);
        std::string text;
        if (chance(10))
            text += kByteOrderMark;
        gap(text);
        if (chance(3))
            text += kByteOrderMark; // mostly where no parser skips one
        value(text, depthOfTheRoot());
        gap(text);
        tail(text);
        if (m_flawed && chance(50))
            damage(text);
        return text;
    }

private:
    /// The engine's output is fixed by the standard; the distributions are not, so they are left out.
    std::uint32_t pick(std::uint32_t count) { return m_random() % count; }
    bool chance(std::uint32_t percent) { return pick(100) < percent; }
    bool flaw() { return m_flawed && chance(3); }
    const char* oneOf(std::initializer_list<const char*> choices) {
        return choices.begin()[pick(static_cast<std::uint32_t>(choices.size()))];
    }

    int depthOfTheRoot() {
        if (chance(30))
            return static_cast<int>(pick(5));
        if (chance(70))
            return kMaxJsonDepth - 4 + static_cast<int>(pick(9));
        return kMaxJsonDepth + 5 + static_cast<int>(pick(30));
    }

    /// Opens `depth` levels along one path; the members beside it stay shallow. An innermost container may be empty.
    void value(std::string& text, int depth) {
        if (depth == 0)
            return scalar(text);
        const bool object = chance(40);
        text += object ? '{' : '[';
        const std::uint32_t members = depth == 1 && chance(30) ? 0 : 1 + static_cast<std::uint32_t>(chance(40));
        const std::uint32_t path = members == 0 ? 0 : pick(members);
        for (std::uint32_t member = 0; member < members; ++member) {
            if (member > 0)
                text += ',';
            gap(text);
            if (object) {
                // A repeated name keeps the later value only, so the result would hide how deep the parser went.
                quoted(text, static_cast<char>('a' + member));
                spaces(text); // a comment here is a syntax error
                text += ':';
                gap(text);
            }
            value(text, member == path ? depth - 1 : std::min(depth - 1, static_cast<int>(pick(2))));
            gap(text);
        }
        if (members == 0)
            spaces(text); // a comment in an empty array is a syntax error
        text += object ? '}' : ']';
    }

    void scalar(std::string& text) {
        if (chance(50))
            return quoted(text);
        text += flaw() ? oneOf({"tru", "-", "'a'", ".5"})
                       : oneOf({"0", "-12", "3.5e2", "01", "1.", "true", "false", "null"});
    }

    void quoted(std::string& text, std::optional<char> first = std::nullopt) {
        text += '"';
        if (first)
            text += *first;
        for (std::uint32_t piece = pick(3); piece > 0; --piece)
            text += flaw() ? R"(\x)"
                           : oneOf({"a", "[", "]]", "{", "}", R"(\")", R"(\\)", R"(\/)", R"(\n)", R"(\u00e9)", "//",
                                    "/*", "*/", "'", " "});
        text += '"';
    }

    /// What a parser skips between tokens.
    void gap(std::string& text) {
        if (chance(60))
            return;
        for (std::uint32_t piece = 1 + pick(2); piece > 0; --piece)
            text += flaw() ? oneOf({"\f", "/", kByteOrderMark.c_str()})
                           : oneOf({" ", "\t", "\r", "\n", "\r\n", "// a [[ \" {\n", "// ]\r", "/* [ \" */", "/**/",
                                    "/*/ */"});
    }

    void spaces(std::string& text) {
        for (std::uint32_t piece = pick(3); piece > 0; --piece)
            text += flaw() ? oneOf({"\f", "\v", "/**/"}) : oneOf({" ", "\t", "\r", "\n"});
    }

    /// Text after the root: often a run of brackets deeper than the limit, sometimes a whole value.
    void tail(std::string& text) {
        const std::uint32_t kind = pick(10);
        if (kind < 3)
            text += " " + std::string(40, '[');
        else if (kind == 3)
            value(text, static_cast<int>(pick(2 * kMaxJsonDepth)));
        else if (kind == 4)
            text += oneOf({R"("[[)", "/* [[", "// [[", "]]}", "/"}) + std::string(kMaxJsonDepth + 1, '[');
    }

    void damage(std::string& text) {
        const std::size_t at = pick(static_cast<std::uint32_t>(text.size()) + 1);
        if (chance(30) && at < text.size())
            text.erase(at, 1);
        else
            text.insert(at, oneOf({"[", "]", "{", "}", "\"", "/", ",", "\\", ":", "*"}));
    }

    std::mt19937 m_random{20240611};
    bool m_flawed = false;
};

/// What one parser made of a text, with a stack limit or without.
struct Reading {
    bool tooDeep = false;
    bool parsed = false;
    Json::Value root;

    bool operator==(const Reading&) const = default;
};

Reading readWith(const Json::CharReaderBuilder& builder, const std::string& text) {
    Reading reading;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        reading.parsed = reader->parse(text.data(), text.data() + text.size(), &reading.root, nullptr);
    } catch (const Json::Exception&) {
        reading.tooDeep = true; // the stack limit is the only thing that throws
    }
    return reading;
}

Reading readClassically(const std::string& text) {
    Reading reading;
    reading.parsed = Json::Reader().parse(text, reading.root);
    return reading;
}

TEST(JsonText, AcceptsWhatTheParsersReadWithinTheLimitAndRefusesWhatTheyReadDeeper) {
    // The limit counts scalars as levels too, so it throws once a value lies inside a container that is already too
    // deep. An empty container at that depth passes it, and shows in the depth of what was read.
    Json::CharReaderBuilder current;
    current["stackLimit"] = kMaxJsonDepth + 1;
    // The classic reader's features, and its habits beside them: no trailing commas, no skipped mark. It also refuses
    // a number that begins with '+', which no setting of the newer one does; the documents hold none.
    Json::CharReaderBuilder classic = current;
    classic["allowTrailingCommas"] = false;
    classic["skipBom"] = false;
    const std::pair<Json::CharReaderBuilder*, Reading (*)(const std::string&)> readers[] = {
        {&classic, readClassically},
        {&current, [](const std::string& text) { return readWith(Json::CharReaderBuilder(), text); }},
    };

    JsonMaker maker;
    int readWhole = 0, atTheLimit = 0, tooDeep = 0, acceptedWithDeepText = 0;
    for (int document = 0; document < 10000; ++document) {
        const std::string text = maker.next();
        const bool shallow = isShallowJson(text);
        for (const auto& [limited, plain] : readers) {
            const Reading withLimit = readWith(*limited, text);
            const bool deep = withLimit.tooDeep || (withLimit.parsed && depthOf(withLimit.root) > kMaxJsonDepth);
            if (deep) {
                EXPECT_FALSE(shallow) << text;
            } else if (withLimit.parsed) {
                EXPECT_TRUE(shallow) << text;
            }
            // What the scan lets through, the reader that the library uses reads as the one with the limit does.
            if (shallow) {
                EXPECT_TRUE(plain(text) == withLimit) << text;
            }
            readWhole += withLimit.parsed && !deep;
            atTheLimit += withLimit.parsed && depthOf(withLimit.root) == kMaxJsonDepth;
            tooDeep += deep;
        }
        acceptedWithDeepText += shallow && text.find(std::string(kMaxJsonDepth + 1, '[')) != std::string::npos;
    }
    // Each kind of document comes often enough to be tried.
    EXPECT_GT(readWhole, 4000);
    EXPECT_GT(atTheLimit, 300);
    EXPECT_GT(tooDeep, 3000);
    EXPECT_GT(acceptedWithDeepText, 1000);
}

} // namespace
} // namespace lumvara::test
