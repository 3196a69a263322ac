#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace lumvara {
namespace {

using namespace std::string_literals;

TEST(Unicode, ConvertsTheEdgesOfEverySequenceLength) {
    const auto narrow = "\0\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF"s;
    const auto wide = u"\0\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF"s;
    EXPECT_EQ(utf8ToUtf16(narrow), wide);
    EXPECT_EQ(utf16ToUtf8(wide), narrow);
}

TEST(Unicode, InvalidTextGivesNothing) {
    for (const char* text : {"a\x80", "a\xC3", "a\xC3z", "a\xC0\x80", "a\xE0\x9F\xBF", "a\xED\xA0\x80",
                             "a\xF0\x8F\xBF\xBF", "a\xF4\x90\x80\x80", "a\xF8\x88\x80\x80\x80"})
        EXPECT_EQ(utf8ToUtf16(text), u"") << testing::PrintToString(text);
    for (const char16_t* text : {u"a\xD800", u"a\xD800z", u"a\xDC00\xD800"})
        EXPECT_EQ(utf16ToUtf8(text), "");
}

} // namespace
} // namespace lumvara
