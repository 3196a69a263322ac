#include "platform/unicode.h"
#include "productconfig/config_values.h"
#include "productconfig/product_config.h"
#include "tests/support/installation.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace lumvara {
namespace {

using namespace std::string_literals;
using test::encrypted;
using test::encryptedFile;
using test::inOwnProcess;
using test::Installation;

std::string valueOf(const std::string& key) {
    return utf16ToUtf8(VProductConfig::getInstance(true)->getValue(utf8ToUtf16(key)));
}

TEST(ConfigValues, TheOemFileGoesBeforeTheProducts) {
    inOwnProcess([] {
        const Installation installation({{"S/Both", "product"},
                                         {"S/Blank", "product"},
                                         {"S/Quoted", "\"kept\""},
                                         {"S/lower", "product"},
                                         {"S/a/ü", "longer than one block: 日本語"},
                                         {"S/Cut", "before\0after"s},
                                         {"feature/Absent", "product"}});
        installation.write("marlo6/cfgs/oem.ini", encryptedFile({{"S/Both", "oem"},
                                                                 {"S/Case", "as given"},
                                                                 {"S/case", "lower"},
                                                                 {"S/OemQuoted", "\"\"once\"\""},
                                                                 {"S/Quote", "\""}})
                                                      + encrypted("Blank") + "=\n[feature]\nPlain=as it stands\n");
        const test::Switches rows = {
            {"S/Both", "oem"},
            {"S/Blank", "product"},
            {"S/Case", "lower"},
            {"S/Lower", ""},
            {"S/Quoted", "\"kept\""},
            {"S/OemQuoted", "\"once\""},
            {"S/Quote", "\""},
            {"S/a/ü", "longer than one block: 日本語"},
            {"S/Cut", "before"},
            {"feature/Plain", "as it stands"},
            {"Feature/Plain", ""},
            {"feature/Absent", ""},
            {"Both", ""},
        };
        for (const auto& [key, value] : rows)
            EXPECT_EQ(valueOf(key), value) << key;
    });
}

TEST(ConfigValues, OnlyTrueIsTrueAndTheFirstAnswerLasts) {
    inOwnProcess([] {
        const Installation installation({{"Support/A", "tRUe"}, {"Support/B", "1"}, {"Support/C", " true"}});
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(getSupportBool(u"A"));
            for (const char16_t* name : {u"B", u"C", u"D"})
                EXPECT_FALSE(getSupportBool(name));
            installation.write("marlo6/cfgs/product.dat",
                               encryptedFile({{"Support/D", "true"}, {"Support/E", "true"}}));
        }

        for (std::size_t length = 1; length < 200; ++length)
            EXPECT_FALSE(getSupportBool(std::u16string(length, u'x')));
        EXPECT_TRUE(getSupportBool(u"E")) << "with the cache full";
    });
}

TEST(ConfigValues, AGarbledValueIsEmpty) {
    inOwnProcess([] {
        const Installation installation;
        const std::string good = encrypted("true");
        const std::string values[] = {good.substr(4), '*' + good.substr(1),  "....",
                                      "\xFF\xFE\0"s,  encrypted("\xC0\xAF"), encrypted(std::string(2000, 'x'))};
        for (std::size_t i = 0; i < std::size(values); ++i) {
            const std::string name = std::to_string(i);
            installation.write("marlo6/cfgs/product.dat", "[S]\n" + encrypted(name) + '=' + values[i]);
            EXPECT_EQ(valueOf("S/" + name), "") << values[i];
        }
    });
}

const std::string kTrailer = ';' + std::string(511, 'F') + '0';

struct EditionCase {
    const char* name;
    bool usesOemFile;
    std::string edition = "1";
    std::string trailer = kTrailer;
    const char* optOut = nullptr;
    const char* setup = "[Info]\nBuildId=b7\n[Version]\nMajorVersion=6\nSecondVersion=4294967295\nVersion=12";
    const char* exemption = "Support/None";
};

void PrintTo(const EditionCase& row, std::ostream* out) {
    *out << row.name;
}

const EditionCase kEditionCases[] = {
    {.name = "ValidTrailer", .usesOemFile = true},
    {.name = "NoTrailer", .usesOemFile = false, .trailer = ""},
    {.name = "ShortTrailer", .usesOemFile = false, .trailer = kTrailer.substr(0, 512)},
    {.name = "LongTrailer", .usesOemFile = false, .trailer = kTrailer + 'F'},
    {.name = "LowerCaseTrailer", .usesOemFile = false, .trailer = kTrailer.substr(0, 512) + 'f'},
    {.name = "OneWithBlankAndSign", .usesOemFile = false, .edition = " +01st", .trailer = ""},
    {.name = "OtherEdition", .usesOemFile = true, .edition = "10", .trailer = "", .optOut = "b7"},
    {.name = "NotANumber", .usesOemFile = true, .edition = "one", .trailer = ""},
    {.name = "OutOfRange", .usesOemFile = true, .edition = "4294967297", .trailer = ""},
    {.name = "Plus", .usesOemFile = true, .trailer = "", .exemption = "Support/OMNPlusVersion"},
    {.name = "Education", .usesOemFile = true, .optOut = "b7", .exemption = "Support/EducationVersion"},
    {.name = "OptOutByBuild", .usesOemFile = false, .optOut = "b7"},
    {.name = "OptOutByVersion", .usesOemFile = false, .optOut = "6.0.4294967295.12"},
    {.name = "OptOutOfAnotherBuild", .usesOemFile = true, .optOut = "B7"},
    {.name = "EmptyOptOutWithoutSetup", .usesOemFile = false, .optOut = "", .setup = ""},
    {.name = "ZeroOptOutWithoutSetup", .usesOemFile = false, .optOut = "0.0.0.0", .setup = ""},
    {.name = "NoOptOutWithoutSetup", .usesOemFile = true, .setup = ""},
};

using Edition = testing::TestWithParam<EditionCase>;

TEST_P(Edition, DecidesOnTheOemFile) {
    inOwnProcess([&row = GetParam()] {
        const Installation installation({{"S/From", "product"}, {row.exemption, "true"}});
        installation.write("marlo6/cfgs/setup.cfg", row.setup);
        installation.write("marlo6/cfgs/oem.ini",
                           encryptedFile({{"S/From", "oem"}, {"Product/VersionID", row.edition}}) + row.trailer);
        // The machine cannot opt out.
        const std::string common = "[Software\\Velbrisa\\Suite\\6.0\\Common]\n";
        installation.writeMachineRegistry(common
                                          + "disablecustomconfigure=b7\nInstallRoot=" + installation.path().string());
        installation.writeUserRegistry(row.optOut ? common + "disablecustomconfigure=" + row.optOut : "");

        EXPECT_EQ(valueOf("S/From"), row.usesOemFile ? "oem" : "product");
        EXPECT_EQ(valueOf("Product/VersionID"), row.edition);
    });
}

INSTANTIATE_TEST_SUITE_P(, Edition, testing::ValuesIn(kEditionCases));

TEST(ConfigValues, ThreadsThatArriveTogetherAgree) {
    inOwnProcess([] {
        const Installation installation({{"Product/VersionID", "1"}, {"S/0", "0"}, {"S/1", "1"}, {"S/2", "2"}});
        installation.write("marlo6/cfgs/oem.ini", encryptedFile({{"S/0", "ignored"}, {"S/1", "ignored"}}));
        constexpr int kThreads = 12;
        std::latch start(kThreads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = t; i < t + 3; ++i)
                    EXPECT_EQ(valueOf("S/" + std::to_string(i % 3)), std::to_string(i % 3));
                EXPECT_EQ(getUserDataRoot(), installation.userDataRoot().u16string());
            });
        }
    });
}

} // namespace
} // namespace lumvara
