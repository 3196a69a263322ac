/*
 * Checks how configParse merges members over its defaults and which values its typed getters
 * accept. JSON text goes through parseMembers into parse and is then read back by key. The getter
 * tests build their parsers with parserOf, which stores one value under "key".
 */
#include "framework/config_parse.h"
#include "tests/support/node_runner.h"

namespace lumvara::test {
namespace {

using testing::ElementsAre;

// The value is JSON text, so a string must bring its own quotes.
configParse parserOf(const std::string& value) {
    configParse parser({}, {"key"});
    EXPECT_TRUE(parser.parse(parseMembers(R"("key": )" + value)));
    return parser;
}

TEST(ConfigParse, MergesOverDefaultsAndSeesOnlyDeclaredKeys) {
    configParse parser({{"kept", 1}, {"replaced", 2}, {"nulled", 3}}, {"needed"});
    EXPECT_FALSE(parser.parse(parseMembers(R"("replaced": 20)")));
    // An explicit null replaces a default: "nulled" loses its 3 and does not fall back to -1
    // either. "stranger" is in neither list, so it reads as absent.
    ASSERT_TRUE(parser.parse(parseMembers(R"("replaced": 20, "nulled": null, "needed": 40, "stranger": 50)")));

    EXPECT_EQ(parser.getValue("kept", -1).asInt(), 1);
    EXPECT_EQ(parser.getValue("replaced", -1).asInt(), 20);
    EXPECT_TRUE(parser.getValue("nulled", -1).isNull());
    EXPECT_EQ(parser.getValue("needed", -1).asInt(), 40);
    EXPECT_EQ(parser.getValue("stranger", -1).asInt(), -1);
}

TEST(ConfigParse, EachGetterTakesOnlyItsOwnTypes) {
    // Labels stand in the order of the attempts below, each with its trailing space. 3.0 passes as
    // an int because it is whole, while 2147483648 is one above the largest 32-bit int.
    const std::pair<const char*, const char*> cases[] = {
        {"3", "int float double "},
        {"3.0", "int float double "},
        {"3.5", "float double "},
        {"2147483648", "float double "},
        {"true", "bool "},
        {R"("3")", "string "},
        {"[]", "array "},
        {"{}", ""},
        {"null", ""},
    };
    for (const auto& [value, expected] : cases) {
        const configParse parser = parserOf(value);
        std::string accepted;
        const auto attempt = [&]<class T>(const char* label, bool (configParse::*get)(const std::string&, T&) const) {
            if (T out{}; (parser.*get)("key", out))
                accepted += label;
        };
        attempt("bool ", &configParse::getBool);
        attempt("int ", &configParse::getInt);
        attempt("float ", &configParse::getFloat);
        attempt("double ", &configParse::getDouble);
        attempt("string ", &configParse::getString);
        attempt("array ", &configParse::getArray);
        EXPECT_EQ(accepted, expected) << value;
    }
}

TEST(ConfigParse, ArrayGettersAppendWhatFitsAndSkipTheRest) {
    // Skipped elements do not make a getter fail, but a value that is no array does, as the last
    // check shows. The 9 already in the vector must survive.
    const configParse parser = parserOf(R"([1, "a", 2.0, 2.5, true])");
    std::vector<int> ints{9};
    std::vector<double> doubles;
    std::vector<std::string> strings;
    EXPECT_TRUE(parser.getIntArray("key", ints) && parser.getDoubleArray("key", doubles)
                && parser.getStringArray("key", strings));
    EXPECT_THAT(ints, ElementsAre(9, 1, 2));
    EXPECT_THAT(doubles, ElementsAre(1, 2, 2.5));
    EXPECT_THAT(strings, ElementsAre("a"));
    EXPECT_FALSE(parserOf(R"({"a": 1})").getIntArray("key", ints));
}

} // namespace
} // namespace lumvara::test
