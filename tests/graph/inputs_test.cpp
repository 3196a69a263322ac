/*
 * Checks what a graph does with the data a host hands it by name: copying it in, refusing bad
 * descriptions, replacing older data, sharing one buffer between names and letting go of it. The
 * tests set inputs through a HostGraph, run it where nodes matter, and then probe what it still
 * holds. Reading an output takes its record out of the graph, so shape and size are asked for
 * first.
 */
#include "tests/support/host_graph.h"

#include <malloc.h>

#include <climits>
#include <numeric>

// The sanitizers keep a heap of their own, which the C library's figures do not see, and report it here.
extern "C" [[gnu::weak]] std::size_t __sanitizer_get_current_allocated_bytes();

namespace lumvara::test {
namespace {

using testing::ElementsAre;

/// The bytes that the process has allocated and not yet freed.
std::size_t liveHeapBytes() {
    // A weak symbol that nothing defines has a null address, so it is tested before the call.
    return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : mallinfo2().uordblks;
}

// Goes by the status and ignores the size, as an integer list of length 0 is a record too. Asking
// leaves the record in place.
bool holdsRecord(const HostGraph& graph, const char* name) {
    int bytes = 0;
    return graph->getOutputByteSize(name, &bytes) == StatusCode_Ok;
}

TEST(Inputs, AnImageIsCopiedInAndComesBackWithoutItsPadding) {
    HostGraph graph(graphJson({}));
    std::vector<std::uint8_t> pixels(12);
    std::iota(pixels.begin(), pixels.end(), 0);
    // Each row holds 1 * 2 bytes of pixels and one of padding, so 2 images of 2 rows take 12
    // bytes. Bytes 2, 5, 8 and 11 are the padding that must not come back.
    const GraphInput input{.pData = pixels.data(), .height = 2, .width = 1, .channel = 2, .batch = 2, .stride = 3};
    ASSERT_EQ(graph->setInput("image", &input), StatusCode_Ok);
    pixels = {};

    int height = 0, width = 0, channel = 0, batch = 0, bytes = 0;
    graph->getOutputShape("image", &height, &width, &channel, &batch);
    EXPECT_THAT((std::array{height, width, channel, batch}), ElementsAre(2, 1, 2, 2));
    graph->getOutputByteSize("image", &bytes);
    std::vector<std::uint8_t> copy(bytes);
    EXPECT_EQ(graph->getOutput("image", copy.data()), StatusCode_Ok);
    EXPECT_THAT(copy, ElementsAre(0, 1, 3, 4, 6, 7, 9, 10));
    EXPECT_FALSE(holdsRecord(graph, "image"));
}

TEST(Inputs, ABadDescriptionIsRefusedUnreadAndDropsTheOlderInput) {
    // Nothing is mapped at address 1, so a graph that read the data before refusing the
    // description would crash the test.
    const auto* unreadable = reinterpret_cast<const void*>(1);
    const auto image = [&](int height, int width, int channel, int batch, int stride) {
        return GraphInput{MajonType_Image, 0, 0, unreadable, 0, height, width, channel, batch, stride};
    };
    const auto list = [&](int type, int length) {
        return GraphInput{.majonType = type, .pData = unreadable, .length = length};
    };
    // The large rows catch products that wrap: 65536 * 65536 is 0 in 32 bits, and INT_MAX
    // multiplied three times passes even 64. A stride of 0 gets through the stride check, so its
    // row with the large sides fails on size instead. At two bytes each, 1 << 30 elements are
    // already one byte more than an int can count.
    const std::pair<GraphInput, const char*> cases[] = {
        {image(0, 1, 1, 1, 0), "input shape is less than 1!"},
        {image(1, 1, 1, -1, 0), "input shape is less than 1!"},
        {image(1, 2, 3, 1, 5), "input stride is less than width * channel!"},
        {image(1, 2, 3, 1, -6), "input stride is less than width * channel!"},
        {image(1, 65536, 65536, 1, 1), "input stride is less than width * channel!"},
        {image(65536, 65536, 1, 1, 0), "input data size is too large!"},
        {image(INT_MAX, 1, 1, INT_MAX, INT_MAX), "input data size is too large!"},
        {list(MajonType_WChar, 0), "input data length is less than 1!"},
        {list(MajonType_WChar, 1 << 30), "input data size is too large!"},
        {list(MajonType_Int, -1), "input data length is less than 0!"},
        {list(MajonType_Int, 1 << 30), "input data size is too large!"},
        {list(3, 1), "input majon type is invalid!"},
    };
    HostGraph graph(graphJson({}));
    for (const auto& [input, message] : cases) {
        // A refusal drops the record, so each pass sets it again; that success must also clear the
        // message of the pass before.
        graph.setText("input", u"older");
        EXPECT_EQ(graph.errorMessage(), "");
        EXPECT_EQ(graph->setInput("input", &input), StatusCode_InvalidInput) << message;
        EXPECT_EQ(graph.errorMessage(), message);
        EXPECT_FALSE(holdsRecord(graph, "input"));
    }

    const GraphInput noData, noIntegers = list(MajonType_Int, 0);
    EXPECT_EQ(graph->setInput("input", &noIntegers), StatusCode_Ok);
    // A null name, description or data pointer is refused too, but unlike the cases above it
    // leaves the record just set in place.
    EXPECT_EQ(graph->setInput(nullptr, &noIntegers), StatusCode_InvalidInput);
    EXPECT_EQ(graph->setInput("input", nullptr), StatusCode_InvalidInput);
    EXPECT_EQ(graph->setInput("input", &noData), StatusCode_InvalidInput);
    EXPECT_EQ(graph.errorMessage(), "input pData is nullptr!");
    EXPECT_TRUE(holdsRecord(graph, "input"));
}

TEST(Inputs, SettingANameAgainTakesNoMoreMemory) {
    HostGraph graph(graphJson({}));
    const std::string name(1000, 'x');
    const std::size_t before = liveHeapBytes();
    for (int i = 0; i < 1000; ++i)
        graph.setInts(name.c_str(), {i});
    // If each call kept a copy of the name, they would come to 1,000,000 bytes; the allowance of
    // 100,000 leaves room for the one record that stays.
    EXPECT_LT(liveHeapBytes(), before + 100 * name.size());
}

TEST(Inputs, OneBufferUnderTwoNamesOutlivesEitherAndIsFreedOnce) {
    // The host's pixels go into both images without a copy, and one record of them goes under two names.
    HostGraph graph(graphJson({{"InputToCVMatNode", R"("releaseInputData": true)", {"image"}, {"mat", "kept"}},
                               {"CVMatToInputDataNode", "", {"mat"}, {"first", "second"}}},
                              {"image"}));
    cv::Mat image;
    for (const int value : {1, 2}) { // The second run replaces what the first left.
        image = cv::Mat(2, 3, CV_8UC2, cv::Scalar(value, 7));
        graph.setImage("image", image);
        ASSERT_EQ(graph.run(), kSuccess);
        EXPECT_EQ(cv::norm(graph.image("first"), image, cv::NORM_INF), 0);
        // Reading "first" took it out of the graph, while "second" still needs the same pixels.
        EXPECT_THAT(graph.outputNames(), ElementsAre("kept", "second"));
    }
    EXPECT_EQ(cv::norm(graph.image("second"), image, cv::NORM_INF), 0);
    EXPECT_THAT(graph.outputNames(), ElementsAre("kept")); // for the graph's destruction
}

TEST(Inputs, LiveUntilReleasedAndAreNeverOutputs) {
    const TempFolder models;
    models.write("shadowed", "");
    HostGraph graph(graphJson({}, {"byFinalNode"}), models.path());
    for (const char* name : {"byHost", "byFinalNode", "byReader", "byDestructor", "shadowed"})
        graph.setInts(name, {1, 2});
    EXPECT_EQ(graph->releaseInput("byHost"), StatusCode_Ok);
    // Releasing a name that holds nothing is no error.
    EXPECT_EQ(graph->releaseInput("absent"), StatusCode_Ok);
    ASSERT_EQ(graph.run(), kSuccess);
    std::uint8_t untouched = 7;
    // Asked for an image, an integer list gives success and writes nothing, yet its record is
    // taken out all the same.
    EXPECT_EQ(graph->getImageOutput("byReader", &untouched), StatusCode_Ok);
    EXPECT_EQ(untouched, 7);

    for (const char* name : {"byHost", "byFinalNode", "byReader"})
        EXPECT_FALSE(holdsRecord(graph, name)) << name;
    EXPECT_TRUE(holdsRecord(graph, "byDestructor"));
    EXPECT_THAT(graph.outputNames(), ElementsAre());
}

} // namespace
} // namespace lumvara::test
