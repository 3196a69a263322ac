#include "platform/environment.h"
#include "platform/file_version.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "tests/support/own_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumvara::platform {
namespace {

using namespace std::string_literals;

Profile profileOf(std::string_view content) {
    const test::TempFolder folder;
    return Profile(folder.write("file.ini", content).u16string());
}

TEST(Profile, FindsTheFirstEntryOfItsSection) {
    const Profile profile = profileOf("stray=0\n[other]\nname=0\n"
                                      " [ Main ] \r\n\tNAME = a=b;c \r\nname=0\n;hidden=0\nbare\n=0\nempty=\n"
                                      "double=\"\" x \"\"\nsingle=' x'\nodd=\"x'\nlone=\"\ngarbled=\xFF\n"
                                      "[\nlost=0\n[main]\nlate=12th\nhuge=4294967296");
    const std::pair<std::u16string, std::optional<std::u16string>> rows[] = {
        {u"Name", u"a=b;c"}, {u"empty", u""},    {u"double", u"\" x \""}, {u"single", u" x"}, {u"odd", u"\"x'"},
        {u"lone", u"\""},    {u"late", u"12th"}, {u"stray", {}},          {u";hidden", {}},   {u"bare", {}},
        {u"", {}},           {u"garbled", {}},   {u"lost", {}},
    };
    for (const auto& [name, value] : rows)
        EXPECT_EQ(profile.find(u"main", name), value) << testing::PrintToString(name);
    EXPECT_EQ(profile.number(u"main", u"late"), 12u);
    EXPECT_EQ(profile.number(u"main", u"huge"), 0u);
}

TEST(Profile, UnderstandsByteOrderMarks) {
    EXPECT_EQ(profileOf("\xEF\xBB\xBF[s]\nk=€").text(u"s", u"k"), u"€");
    EXPECT_EQ(profileOf("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\xAC\x20?"s).text(u"s", u"k"), u"€");
}

TEST(Environment, GivesAbsoluteFoldersOrNone) {
    test::inOwnProcess([] {
        setenv("HOME", "/home", 1);
        setenv("XDG_DATA_HOME", "relative", 1);
        setenv("XDG_CONFIG_HOME", "", 1);
        EXPECT_EQ(applicationDataFolder(), u"/home/.local/share");
        EXPECT_EQ(userHive(), u"/home/.config/lumvara/registry.ini");
        setenv("HOME", "", 1);
        EXPECT_EQ(applicationDataFolder(), u"");
        EXPECT_EQ(userHive(), u"");
    });
}

TEST(Environment, ExpandsKnownVariablesOnce) {
    setenv("LUMVARA_A", "%LUMVARA_B%", 1);
    setenv("LUMVARA_B", "é", 1);
    EXPECT_EQ(expandEnvironment(u"%LUMVARA_A%/%LUMVARA_B%%LUMVARA_B%/x"), u"%LUMVARA_B%/éé/x");
    EXPECT_EQ(expandEnvironment(u"5% of %LUMVARA_B% %% %LUMVARA_C% %"), u"5% of é %% %LUMVARA_C% %");
}

TEST(FileVersion, IsFourShortNumbersAndNothingElse) {
    const test::TempFolder folder;
    const auto versionOf = [&](std::string_view text) {
        folder.write("host.version", text);
        return readFileVersion((folder / "host").u16string());
    };
    EXPECT_EQ(versionOf("1.02.3.65535\r\nmore"), (FileVersion{1, 2, 3, 65535}));
    for (const char* text : {"", "1.2.3", "1.2.3.", "1.2.3.4.5", "1.2.3.65536", "1.2.-3.4", "1.2.3.4/../.."})
        EXPECT_FALSE(versionOf(text)) << text;
}

} // namespace
} // namespace lumvara::platform
