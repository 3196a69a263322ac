#include "platform/file.h"
#include "tests/support/temp_folder.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace lumvara::platform {
namespace {

using testing::ElementsAre;

TEST(File, TextLosesOnlyTheCarriageReturnsBeforeLineFeeds) {
    const test::TempFolder folder;
    const auto text = readTextFile(folder.write("lines", "a\r\n\nb\rc\r\r\nlast\r").u16string());
    ASSERT_TRUE(text);
    EXPECT_THAT(splitLines(*text), ElementsAre("a", "", "b\rc\r", "last\r"));
    EXPECT_THAT(splitLines("a\n"), ElementsAre("a"));
}

TEST(File, OnlyRegularFilesAreRead) {
    const test::TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::u16string file = folder.write("file", "x").u16string();

    EXPECT_EQ(readFile(file), "x");
    EXPECT_FALSE(readFile((folder / "pipe").u16string()));
    EXPECT_FALSE(readFile(folder.path().u16string()));
    EXPECT_FALSE(readFile(file + u'\0' + u"more"));
}

} // namespace
} // namespace lumvara::platform
