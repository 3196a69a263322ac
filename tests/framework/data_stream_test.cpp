/*
 * Checks who owns a value while it passes through a DataStream, and when a VarValue counts as
 * empty. A push stores a value under a name, find looks at it in place, and a successful pop hands
 * it over and removes the name. pushEach stores one value under several names, so these tests
 * compare addresses to tell sharing from copying.
 */
#include "framework/data_stream.h"
#include "tests/support/node_runner.h"

namespace lumvara::test {
namespace {

TEST(DataStream, AnotherKindOrAnAbsentNameChangesNothing) {
    DataStream data;
    data.push("count", 7);
    float number = 1.5F;
    EXPECT_FALSE(data.popFloat("count", number));
    EXPECT_FALSE(data.popFloat("absent", number));
    EXPECT_EQ(number, 1.5F);

    int count = 0;
    // The int is still there after the refused popFloat, and only this matching pop removes it.
    EXPECT_TRUE(data.popInt("count", count));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(data.getType("count"), VarType_None);
}

TEST(DataStream, PixelsAndBuffersAreSharedAndVectorsMoved) {
    DataStream data;
    const std::vector<std::string> names{"a", "b"};

    const cv::Mat image(4, 4, CV_8UC3);
    data.pushEach(names, image);
    for (const std::string& name : names)
        EXPECT_EQ(data.find<cv::Mat>(name)->data, image.data);

    FloatVec floats(100);
    const float* storage = floats.data();
    data.pushEach(names, std::move(floats));
    FloatVec popped;
    // "b" is the last name and receives the original storage. "a" must have been given its own
    // copy before that move, or it would be empty below.
    ASSERT_TRUE(data.pop("b", popped));
    EXPECT_EQ(popped.data(), storage);
    EXPECT_EQ(data.find<FloatVec>("a")->size(), 100U);
}

// The address sanitizer sees a second free, a use after the first, or none at all.
TEST(DataStream, ABufferLivesUntilItsLastNameGoes) {
    DataStream data;
    const std::vector<std::string> names{"consumed", "replaced", "read", "forgotten"};
    // Each name gives up its share in another way: popped and released, overwritten, or left to
    // the destructor of the stream. "read" must still see the 2 after the first two.
    data.pushEach(names, TensorVec{floatTensor({1, 2, 1, 1}, {1, 2})});

    TensorVec consumed;
    ASSERT_TRUE(data.pop("consumed", consumed));
    EXPECT_EQ(consumed[0].data.data(), data.find<TensorVec>("read")->at(0).data.data());
    releaseTensorData(consumed);
    data.push("replaced", true);
    EXPECT_EQ(data.find<TensorVec>("read")->at(0).data.as<float>()[1], 2);
}

TEST(VarValue, OnlyTextsMatricesAndVectorsCanBeNonEmpty) {
    const cv::Mat pixel(1, 1, CV_8U);
    // Scalars, records and a single tensor report empty even when they hold something, and so does
    // a MatVec with a matrix in it.
    for (const VarValue& value :
         std::vector<VarValue>{{}, true, 1, 1.F, intRecord({1}), VETensor{}, MatVec{pixel}, FloatVec{}, cv::Mat()})
        EXPECT_TRUE(value.isEmpty()) << value.getType();
    for (const VarValue& value : std::vector<VarValue>{std::u16string(u"a"), pixel, TensorVec(1), FloatVec(1),
                                                       IntVec(1), IntThreeDimVec(1), FloatTwoDimVec(1)})
        EXPECT_FALSE(value.isEmpty()) << value.getType();
}

} // namespace
} // namespace lumvara::test
