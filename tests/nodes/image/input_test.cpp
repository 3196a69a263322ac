// The nodes that convert and check records.
#include "framework/node_registry.h"
#include "tests/nodes/image/images.h"
#include "tests/support/own_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace lumvara::test {
namespace {

// Runs each record-facing node by itself, mostly from tables of parameters and input records, and
// compares the outcome, the output and what stays in the data stream. For the image conversions,
// who holds the pixel buffer counts as much as the pixel values, so addresses and lifetimes are
// checked too. This helper makes records that state dimensions but carry no pixels: the image
// conversion must refuse them, while the memory check needs nothing but the dimensions. The memory
// tests share one runner factory and depend on the order of runs, because a node remembers whether
// it has already probed.
InputData recordOfSize(int width, int height, int channel = 3) {
    InputData record;
    record.width = width;
    record.height = height;
    record.channel = channel;
    return record;
}

TEST(InputToCVMat, GivesPackedPixelsOfTheFirstImageThatAreNotTheRecords) {
    const cv::Mat image = counting(2, 3, 3);
    // Four rows relabelled as a batch of two images with two rows each. The first image is then
    // bytes 1 to 18 of 36, the same pixels as `image`, so one expectation serves all three
    // records.
    InputData batch = imageRecord(counting(4, 3, 3));
    batch.batch = batch.height = 2;
    for (const bool release : {false, true}) {
        for (const InputData& record : {imageRecord(image), imageRecord(asView(image)), batch}) {
            NodeRunner node("InputToCVMatNode", release ? R"("releaseInputData": true)" : "");
            ASSERT_EQ(node.run({record}), kSuccess);
            auto result = node.output<cv::Mat>();
            EXPECT_TRUE(sameImage(result, image));
            EXPECT_TRUE(result.isContinuous());
            // Overwriting the result must leave the record's first byte at 1, also when the node
            // releases its input.
            result = 0;
            EXPECT_EQ(record.pData.data()[0], 1);
            // Releasing empties only the buffer of the record in the stream; its dimensions stay,
            // as the width below shows.
            EXPECT_EQ(!node.output<InputData>("in0").pData, release);
            EXPECT_EQ(node.output<InputData>("in0").width, 3);
        }
    }
}

TEST(InputToCVMat, TakesOverAReleasedBufferThatNobodyElseHolds) {
    // Only packed rows can be adopted as they are. A view has foreign bytes between its rows, so
    // its pixels have to be copied out.
    for (const bool packed : {true, false}) {
        cv::Mat result;
        const std::uint8_t* pixels = nullptr;
        {
            // The stream and the node both end with this block, before the result is read, so the
            // result must keep its pixels alive by itself.
            DataStream data;
            data.push("in", imageRecord(packed ? counting(2, 3) : asView(counting(2, 3))));
            pixels = data.find<InputData>("in")->pData.data();
            const auto node = createNode(parseMembers(R"("nodeType": "InputToCVMatNode", "releaseInputData": true)"));
            node->setInputNames({"in"});
            node->setOutputNames({"a", "b"});
            ASSERT_EQ(node->forwrad(&data), StatusCode_Ok);
            ASSERT_TRUE(data.getMat("b", result));
        }
        // This works in both directions: a packed buffer must come back at the same address, the
        // buffer of a view must not.
        EXPECT_EQ(result.data == pixels, packed);
        EXPECT_TRUE(sameImage(result, counting(2, 3)));
        // Converting the image into itself makes it drop the adopted buffer while that buffer is
        // still being read. The last of the counted pixels, 1 x 3 + 2 + 1 = 6, shows that it
        // survived.
        result.convertTo(result, CV_32F);
        EXPECT_EQ(result.at<float>(1, 2), 6);
    }
}

TEST(InputToCVMat, RefusesARecordThatIsNoImage) {
    const auto changed = [](int InputData::*field, int value) {
        InputData record = imageRecord(counting(2, 600));
        record.*field = value;
        return record;
    };
    // With 600 channels and a width of 1, a row still takes 600 bytes and fits the buffer. What
    // rules the record out is the channel count, since OpenCV allows at most 512.
    InputData manyChannels = changed(&InputData::channel, 600);
    manyChannels.width = 1;
    // A stride of 599 is one byte short of a row, and a height of 3 needs 1800 bytes where 1200
    // exist.
    for (const InputData& record : {textRecord(u"a"), intRecord({1}), recordOfSize(2, 2), manyChannels,
                                    changed(&InputData::stride, 599), changed(&InputData::height, 3)}) {
        EXPECT_EQ(NodeRunner("InputToCVMatNode").run({record}),
                  failure("InputToCVMat node input data is not an 8-bit image!"));
    }
}

TEST(InputToFloatArray, ListsOnlyPairs) {
    // The first number counts the groups, and each group starts with its own length. In the first
    // case the groups of two give 10, 20 and -4, 5, while the group of three is skipped. The
    // second case announces two groups but holds one, which gives an empty list, not a failure.
    const std::pair<InputData, FloatVec> cases[] = {
        {intRecord({3, 2, 10, 20, 3, 1, 2, 3, 2, -4, 5}), {10, 20, -4, 5}},
        {intRecord({2, 2, 10, 20}), {}},
        {textRecord(u"a"), {}},
    };
    for (const auto& [record, floats] : cases) {
        NodeRunner node("InputToFloatArrayNode");
        ASSERT_EQ(node.run({record}), kSuccess);
        EXPECT_EQ(node.output<FloatVec>(), floats);
        EXPECT_TRUE(node.holds("in0"));
    }
}

TEST(CVMatToInputData, PacksAViewAndKeepsItReadableUnderEveryName) {
    NodeRunner node("CVMatToInputDataNode");
    node.outputNames = {"a", "b"};
    ASSERT_EQ(node.run({asView(counting(2, 1, 3))}), kSuccess);
    EXPECT_FALSE(node.holds("in0"));
    // Dropping one name must not take the pixels away from the other.
    node.data.erase("a");
    const auto record = node.output<InputData>("b");
    EXPECT_EQ(std::tuple(record.batch, record.height, record.width, record.channel, record.stride),
              std::tuple(1, 2, 1, 3, 0));
    EXPECT_THAT(record.pData.as<std::uint8_t>(), testing::ElementsAre(1, 2, 3, 4, 5, 6));

    ASSERT_EQ(node.run({cv::Mat()}), kSuccess);
    // An empty image still yields a non-null buffer, so the width tells it apart, not the pointer.
    EXPECT_TRUE(node.output<InputData>("b").pData);
    EXPECT_EQ(node.output<InputData>("b").width, 0);
}

TEST(CheckInputData, ReportsTheFirstViolation) {
    const InputData image = imageRecord(counting(4, 6, 3));
    const InputData text = textRecord(u"abc");
    // An empty message means success, and an empty channel list admits every channel count. Limits
    // are inclusive: width 6 passes with 6 as both minimum and maximum. Where a row breaks two
    // rules, the message shows which is tested first: maximum width before maximum height, and the
    // missing text before the channel. A maximum of -2 is applied as a real limit.
    const std::tuple<std::string, InputData, std::string> cases[] = {
        {R"("channel": [])", text, ""},
        {R"("channel": [1, 3], "minWidth": 6, "maxWidth": 6, "minHeight": 4, "maxHeight": 4, "charnull": true)", image,
         ""},
        {R"("channel": [], "minWidth": -2, "minLength": 3, "maxLength": 3, "wcharnull": true)", text, ""},
        {R"("channel": [], "maxWidth": 5, "maxHeight": 3)", image, "inputData max width limit!"},
        {R"("channel": [], "maxWidth": -2)", text, "inputData max width limit!"},
        {R"("channel": [], "minWidth": 7, "maxHeight": 3)", image, "inputData min width limit!"},
        {R"("channel": [], "maxHeight": 3)", image, "inputData max height limit!"},
        {R"("channel": [], "minHeight": 5)", image, "inputData min height limit!"},
        {R"("channel": [], "maxLength": 2)", text, "inputData max length limit!"},
        {R"("channel": [], "minLength": 4)", text, "inputData min length limit!"},
        {R"("channel": [], "charnull": true)", text, "inputData pData is null!"},
        {R"("channel": [1], "wcharnull": true)", image, "inputData pDataW is null!"},
        {R"("channel": [1, 4])", image, "The data channel is not equal to the configured channel"},
    };
    for (const auto& [params, record, message] : cases) {
        NodeRunner node("CheckInputDataNode", params);
        EXPECT_EQ(node.run({record}), message.empty() ? kSuccess : failure(message)) << params;
        EXPECT_THAT(node.data.getNames(), testing::ElementsAre("in0"));
    }
}

const Outcome kNoAmount = failure("CheckRuntimeMem node memLimit == 0!");

// The table is pasted in as raw JSON, so a test can also pass an array or null in place of an
// object.
NodeRunner memoryCheck(const std::string& table) {
    return NodeRunner("CheckRuntimeMemNode", R"("imageMemThreshold": )" + table);
}

TEST(CheckRuntimeMem, ChoosesTheFirstCoveringLimitInByteOrder) {
    const Outcome invalid = failure("CheckRuntimeMem node imageMemThreshold entry is invalid!");
    const Outcome outOfRange = failure("CheckRuntimeMem node memLimit is out of range!");
    // The record has 300 x 300 = 90000 pixels; channels are not counted. Keys are compared as
    // text, so "1000000" comes before "200000" and its amount of 1 is used, not 0. A limit equal
    // to the pixel count covers it, 89999 does not. Entries that are not a pair are skipped, even
    // under a key that is no number, whereas a pair under such a key is an error.
    const std::pair<std::string, Outcome> cases[] = {
        {R"({"200000": [0, 0], "1000000": [1, 1]})", kSuccess},
        {R"({"90000": [1.9, 0]})", kSuccess},
        {R"({" +90000px": [true, 0], "later": [1, 1]})", kSuccess},
        {R"({"100000": [0], "200000": 0, "!": 1, "300000": [1, 1]})", kSuccess},
        {R"({"89999": [1, 1]})", kNoAmount},
        {R"({"90000": [null, 1]})", kNoAmount},
        {R"({"abc": [1, 1]})", invalid},
        {R"({"2147483648": [1, 1]})", invalid},
        {R"({"90000": ["1", 1]})", invalid},
        {R"({"90000": [1e10, 1]})", invalid},
        {R"({"90000": [4096, 1]})", outOfRange},
        {R"({"90000": [-1, 1]})", outOfRange},
        {"{}", failure()},
        {"[1, 1]", failure()},
        {"null", failure()},
    };
    for (const auto& [table, outcome] : cases)
        EXPECT_EQ(memoryCheck(table).run({recordOfSize(300, 300)}), outcome) << table;
}

TEST(CheckRuntimeMem, TheFirstAmountHoldsUntilItHasBeenProbed) {
    NodeRunner node = memoryCheck(R"({"100": [1, 0]})");
    // A run that no limit covers does not use up the first amount, so the next run still succeeds
    // with 1. Only the run after that moves on to the second amount, 0.
    EXPECT_EQ(node.run({recordOfSize(65536, 65536)}), kNoAmount); // 0 pixels, if counted in 32 bits
    EXPECT_EQ(node.run({recordOfSize(10, 10)}), kSuccess);
    EXPECT_EQ(node.run({recordOfSize(10, 10)}), kNoAmount);
}

TEST(CheckRuntimeMem, ReallyAsksForTheMemory) {
    // Sanitizer allocators abort on a request they cannot meet unless told to return null, and
    // they read these options when a process starts.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    setenv("TSAN_OPTIONS", "allocator_may_return_null=1", 1);
    inOwnProcess([] {
        rlim_t mappedPages = 0;
        ASSERT_TRUE(std::ifstream("/proc/self/statm") >> mappedPages);
        // Leaves 1 GiB above what is already mapped. The hard limit is lowered as well and could
        // not be raised again, hence the separate process.
        const rlim_t bytes = mappedPages * getpagesize() + (rlim_t{1} << 30);
        const rlimit limit{bytes, bytes};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);

        NodeRunner node = memoryCheck(R"({"100": [4095, 1]})");
        EXPECT_EQ(node.run({recordOfSize(10, 10)}), Outcome{StatusCode_OutOfMemory});
        // The failed probe counts as done, so this run asks for the second, small amount.
        EXPECT_EQ(node.run({recordOfSize(10, 10)}), kSuccess);
    });
}

} // namespace
} // namespace lumvara::test
