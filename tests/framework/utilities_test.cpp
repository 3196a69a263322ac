/*
 * Checks reading a model file past its marker, and the guard that suspends the process-wide new
 * handler. The file tests write real files into a temporary folder, and the guard test overlaps
 * guards on one thread and then across two.
 */
#include "framework/files.h"
#include "framework/memory.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <thread>

namespace lumvara::test {
namespace {

using namespace std::string_literals;

TEST(ModelFile, TheMarkerCountsOnlyBeforeTheFirstZero) {
    // A marker found before the first zero removes 14 bytes from the start, wherever it stands:
    // "ab" plus the marker leaves "LSmodel". The s suffix keeps the leading zero, at which a plain
    // literal would end.
    const std::pair<std::string, std::string> cases[] = {
        {"VELBRISAMODELSmodel", "model"},           {"VELBRISAMODELS", ""},
        {"VELBRISAMODEL", "VELBRISAMODEL"},         {"abVELBRISAMODELSmodel", "LSmodel"},
        {"\0VELBRISAMODELS"s, "\0VELBRISAMODELS"s},
    };
    const TempFolder folder;
    for (const auto& [content, expected] : cases) {
        Buffer file;
        // A span owns nothing, so the buffer must live as long as it is read.
        std::span<const std::uint8_t> model;
        ASSERT_TRUE(readWholeFile(folder.write("model", content).u16string(), file) && skipModelMarker(file, model));
        EXPECT_EQ(std::string(model.begin(), model.end()), expected);
    }
}

TEST(ModelFile, AFailedReadKeepsTheOlderContent) {
    const TempFolder folder;
    Buffer file = Buffer::copyOf("old", 3);
    // An empty file counts as a failed read, just like an absent one.
    EXPECT_FALSE(readWholeFile(folder.write("empty", "").u16string(), file));
    EXPECT_FALSE(readWholeFile((folder / "absent").u16string(), file));
    EXPECT_EQ(file.size(), 3U);
}

TEST(NewHandlerGuard, TheHostGetsItsHandlerBackHoweverGuardsOverlap) {
    const std::new_handler handler = [] { std::abort(); };
    std::set_new_handler(handler);

    std::optional<NewHandlerGuard> first(std::in_place), second(std::in_place);
    // The older guard goes first, so the handler may only return with the second.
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
    // The threads were joined at the end of their block, so no guard is left. This call checks the
    // restored handler and also removes it, so that later tests do not run with one that aborts.
    EXPECT_EQ(std::set_new_handler(nullptr), handler);
}

} // namespace
} // namespace lumvara::test
