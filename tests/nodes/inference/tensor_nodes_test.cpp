/*
 * Checks the nodes that turn images and integer lists into tensors, and those that turn tensors
 * into vectors, images and tables. Most tests build a node from a type name and a piece of JSON,
 * run it once on inputs made on the spot, and compare both the values and what is left in the
 * node's data. Refusals go through one table-driven helper, which expects an exact status and
 * message and no data left behind. Many of the inputs there are chosen so that a simple product of
 * sizes would let them through.
 */
#include "tests/support/node_runner.h"

#include <opencv2/core.hpp>
#include <tensorflow/lite/c/c_api_types.h>

namespace lumvara::test {
namespace {

using testing::ElementsAre;

// The members of a JSON object without its braces, so that tests can append further ones after a
// comma.
const std::string kNhwc = R"("name": "x", "layout": ["n", "h", "w", "c"])";

// The upper bound is exclusive, so values run from 0 to 99 and fit all the depths used here,
// signed or not.
cv::Mat noise(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::randu(image, 0, 100);
    return image;
}

Outcome invalid(std::string message) {
    return {StatusCode_InvalidInput, std::move(message)};
}

// The width index comes first, and it supplies the rows: for dimensions {1, 4, 2, 3}, matParams(1,
// 2, 3) describes 4 rows of 2 pixels with 3 channels.
std::string matParams(int widthIndex, int heightIndex, int channelIndex, int tensorIndex = 0) {
    return cv::format(R"("widthIndex": %d, "heightIndex": %d, "channelIndex": %d, "tensorIndex": %d)", widthIndex,
                      heightIndex, channelIndex, tensorIndex);
}

std::string tableParams(int rowsIndex, int colsIndex, int index) {
    return cv::format(R"("rowsIndex": %d, "colsIndex": %d, "index": %d)", rowsIndex, colsIndex, index);
}

TEST(ToTensor, TheLayoutLabelsTheBytesAndNeverReordersThem) {
    // A cut-out of 4 rows by 5 columns from a wider image, so its rows do not lie next to each
    // other in memory and the node has to pack them.
    const cv::Mat view = noise(9, 9, CV_32FC3)(cv::Rect(1, 2, 5, 4));
    const std::pair<std::string, std::array<int, 4>> cases[] = {
        {kNhwc, {1, 4, 5, 3}},
        {R"("name": "x", "layout": ["n", "c", "h", "w"])", {1, 3, 4, 5}},
    };
    for (const auto& [params, dims] : cases) {
        NodeRunner node("CVMatToTensorNode", params);
        ASSERT_EQ(node.run({view}), kSuccess);
        const auto tensor = node.output<VETensor>();
        EXPECT_EQ(tensor.dims, dims);
        EXPECT_EQ(tensor.name, "x");
        EXPECT_EQ(tensor.elemSize, 4);
        // The pixels are read back with interleaved channels for both layouts. Under "n, c, h, w"
        // the dimensions become {1, 3, 4, 5}, but the order of the bytes stays the same.
        EXPECT_TRUE(sameImage(cv::Mat(4, 5, CV_32FC3, tensor.data.data()), view));
        EXPECT_FALSE(node.holds("in0"));
    }
}

TEST(ToTensor, ABatchGathersImagesAndListsInOrder) {
    // Five of seven columns, so here too the rows have gaps between them.
    const cv::Mat all = noise(6, 7, CV_8UC1).colRange(0, 5);
    NodeRunner node("CVMatVecToTensorNode", kNhwc + R"(, "batchSize": 3, "elemsize": 1)");
    // A list of two, an empty list and a single image make three images of 2 x 5. Stacked in the
    // order of the inputs they are the 6 x 5 matrix they were cut from, so one comparison covers
    // the whole batch.
    ASSERT_EQ(node.run({MatVec{all.rowRange(0, 2), all.rowRange(2, 4)}, MatVec{}, all.rowRange(4, 6)}), kSuccess);
    const auto tensor = node.output<VETensor>();
    EXPECT_THAT(tensor.dims, ElementsAre(3, 2, 5, 1));
    EXPECT_TRUE(sameImage(cv::Mat(6, 5, CV_8UC1, tensor.data.data()), all));
    EXPECT_THAT(node.data.getNames(), ElementsAre("out"));
}

TEST(ToTensor, IntegersLieAlongW) {
    NodeRunner node("Int32VectorToTensorNode", kNhwc);
    ASSERT_EQ(node.run({IntVec{5, 17, 2}}), kSuccess);
    const auto tensor = node.output<VETensor>();
    // With "n, h, w, c" the third dimension is w, and the three integers lie along it; the others
    // are 1.
    EXPECT_THAT(tensor.dims, ElementsAre(1, 1, 3, 1));
    EXPECT_THAT(tensor.data.as<int>(), ElementsAre(5, 17, 2));
}

TEST(ToTensor, TakesTheBlockOfItsLastTensorOnlyWhenNothingElseHoldsIt) {
    const cv::Mat images[] = {noise(4, 5, CV_32FC3), noise(4, 5, CV_32FC3), noise(4, 5, CV_32FC3)};
    // A view of the tensor's own memory, so the tensor must outlive the matrix.
    const auto pixelsOf = [](const VETensor& tensor) { return cv::Mat(4, 5, CV_32FC3, tensor.data.data()); };
    NodeRunner node("CVMatToTensorNode", kNhwc);
    const auto runOn = [&node](const cv::Mat& image) {
        EXPECT_EQ(node.run({image}), kSuccess);
        auto tensor = node.output<VETensor>();
        // Without this the node's data would still hold the tensor, and its block could not be
        // reused.
        node.data.erase("out"); // as inference frees its inputs
        return tensor;
    };
    // Like a tensor under a second name, or one that a failed run left behind.
    const VETensor held = runOn(images[0]);
    // The tensor is released at the end of this statement, and only its address is kept. The
    // address is compared later and never read through.
    const std::uint8_t* unheld = runOn(images[1]).data.data();
    // The second run must have taken a new block, or it would have overwritten the first image
    // here.
    EXPECT_TRUE(sameImage(pixelsOf(held), images[0]));
    // Takes the place of the block if it was freed, so that only a kept one can come back.
    const Buffer blocker = Buffer::allocate(held.data.size());

    const VETensor last = runOn(images[2]);
    // The same address as in the second run: by now nothing but the node holds that block, so it
    // is used again.
    EXPECT_EQ(last.data.data(), unheld);
    EXPECT_TRUE(sameImage(pixelsOf(last), images[2]));
}

struct Refusal {
    const char* nodeType;
    std::string params;
    std::vector<VarValue> inputs;
    Outcome outcome;
};

void expectRefusals(const std::vector<Refusal>& cases) {
    for (const auto& [nodeType, params, inputs, outcome] : cases) {
        // The parentheses make a std::string of the right-hand part first; two plain character
        // pointers cannot be added.
        SCOPED_TRACE(nodeType + (" with " + params));
        NodeRunner node(nodeType, params);
        EXPECT_EQ(node.run(inputs), outcome);
        // A refused run consumes its inputs and writes no output.
        EXPECT_THAT(node.data.getNames(), ElementsAre());
    }
}

TEST(ToTensor, RefusesDimensionsThatDoNotDescribeTheBytes) {
    const char* single = "CVMatToTensorNode";
    const char* batch = "CVMatVecToTensorNode";
    const cv::Mat image = noise(2, 3, CV_32FC1);
    const auto layout = [](const std::string& entries) { return R"("name": "x", "layout": [)" + entries + "]"; };
    // Wrong sizes come from comparing products. The 2 x 3 image has 6 floats, but "n, w, w, c"
    // describes 3 x 3 = 9 elements; the 8-bit image has 6 bytes where 4-byte elements need 24.
    const Outcome wrongSize = invalid("CVMatToTensor node layout and elem size do not match the data size!");
    const Outcome wrongBatch =
        invalid("CVMatVecToTensorNode node layout, batch size and elem size do not match the data size!");
    const Outcome unequal = invalid("CVMatVecToTensorNode node images differ in size or type!");
    // Two images of 2 x 3 floats need 48 bytes, so a single one falls short.
    const std::string two = kNhwc + R"(, "batchSize": 2)";
    // Some cases pass a check of the total alone. A batch of -1 with an element size of -4
    // multiplies out to the true 24 bytes, and a 3 x 2 image or one of 32-bit integers is as large
    // as the 2 x 3 floats beside it. Signs, shapes and types therefore have to be checked one by
    // one.
    expectRefusals({
        {single, layout(R"("h", "w", "c")"), {image}, invalid("CVMatToTensor node layout size not equal to 4!")},
        {single,
         layout(R"("x", "h", "w", 1)"),
         {image},
         invalid("CVMatToTensor node layout element type is not string!")},
        {single,
         layout(R"("N", "h", "w", "c")"),
         {image},
         invalid("CVMatToTensor node layout element is not one of n, c, h, w!")},
        {single, layout(R"("n", "w", "w", "c")"), {image}, wrongSize},
        {single, kNhwc, {noise(2, 3, CV_8UC1)}, wrongSize},
        {"Int32VectorToTensorNode", layout(R"("n", "c", "w", "w")"), {IntVec{1, 2}}, wrongSize},
        {batch, kNhwc, {image, {}}, failure()},
        {batch, kNhwc, {MatVec{}}, invalid("CVMatVecToTensorNode node matVec is empty!")},
        {batch, two, {image}, wrongBatch},
        {batch, kNhwc + R"(, "batchSize": -1, "elemsize": -4)", {image}, wrongBatch},
        {batch, two, {image, noise(3, 2, CV_32FC1)}, unequal},
        {batch, two, {image, noise(2, 3, CV_32SC1)}, unequal},
    });
}

TEST(FromTensor, AVectorTakesTheLeadingDimensionsOfTheChosenTensor) {
    // The first tensor holds a 9, which would show up if tensorIndex were ignored. The second has
    // a leading dimension of 0, and that counts as 1.
    const TensorVec list{floatTensor({1, 1, 1, 1}, {9}), floatTensor({0, 2, 3, 1}, {0, 1, 2, 3, 4, 5})};
    // "index" is the number of leading dimensions multiplied together: 1 gives one value, 2 gives
    // 1 x 2 = 2, and 4 gives 1 x 2 x 3 x 1 = 6.
    const std::pair<int, FloatVec> cases[] = {{1, {0}}, {2, {0, 1}}, {4, {0, 1, 2, 3, 4, 5}}};
    for (const auto& [index, expected] : cases) {
        NodeRunner node("TensorToFloatVecNode", R"("tensorIndex": 1, "index": )" + std::to_string(index));
        ASSERT_EQ(node.run({list}), kSuccess);
        EXPECT_EQ(node.output<FloatVec>(), expected);
        EXPECT_FALSE(node.holds("in0"));
    }
}

TEST(FromTensor, AnImageHasTheTensorsTypeAndTakesItsRowsFromWidthIndex) {
    const std::pair<TfLiteType, int> cases[] = {
        {kTfLiteFloat32, CV_32F}, {kTfLiteInt32, CV_32S},   {kTfLiteUInt8, CV_8U},    {kTfLiteInt16, CV_16S},
        {kTfLiteInt8, CV_8S},     {kTfLiteFloat16, CV_16F}, {kTfLiteFloat64, CV_64F},
    };
    NodeRunner node("TensorToCVMatNode", matParams(1, 2, 3));
    for (const auto& [type, depth] : cases) {
        const int elemSize = CV_ELEM_SIZE1(depth);
        // Random bytes stand in for elements of each type, 4 x 2 x 3 of them; for 32-bit floats
        // that is 96 bytes.
        const cv::Mat bytes = noise(1, 4 * 2 * 3 * elemSize, CV_8U);
        const VETensor tensor{"", {1, 4, 2, 3}, {type}, elemSize, Buffer::copyOf(bytes.data, bytes.total())};
        ASSERT_EQ(node.run({TensorVec{tensor}}), kSuccess);
        const auto image = node.output<cv::Mat>();
        ASSERT_EQ(image.type(), CV_MAKETYPE(depth, 3));
        // cv::Size is width by height, so this is 4 rows of 2, with the rows taken from dimension
        // 1.
        ASSERT_EQ(image.size(), cv::Size(2, 4));
        // Both sides are viewed as one row of bytes, so the same comparison works for each depth.
        EXPECT_TRUE(sameImage(cv::Mat(bytes.size(), CV_8U, image.data), bytes));
    }
}

TEST(FromTensor, ATableMayBeTransposed) {
    const TensorVec list{floatTensor({1, 2, 3, 1}, {0, 1, 2, 3, 4, 5})};
    // Dimension 1 gives the rows and dimension 2 the columns, hence 2 rows of 3; transposing turns
    // them into 3 rows of 2.
    NodeRunner straight("TensorToFloatTwoDimVecNode", tableParams(1, 2, 3));
    ASSERT_EQ(straight.run({list}), kSuccess);
    EXPECT_EQ(straight.output<FloatTwoDimVec>(), (FloatTwoDimVec{{0, 1, 2}, {3, 4, 5}}));

    NodeRunner transposed("TensorToFloatTwoDimVecNode", tableParams(1, 2, 3) + R"(, "needTranspose": true)");
    ASSERT_EQ(transposed.run({list}), kSuccess);
    EXPECT_EQ(transposed.output<FloatTwoDimVec>(), (FloatTwoDimVec{{0, 3}, {1, 4}, {2, 5}}));

    // A number is not accepted in place of a boolean, and this already fails at initialisation.
    EXPECT_EQ(initMessage("TensorToFloatTwoDimVecNode", tableParams(1, 2, 3) + R"(, "needTranspose": 1)"),
              "TensorToFloatVecTab node get needTranspose failed!");
}

TEST(FromTensor, RefusesWhatDoesNotFit) {
    const char* vector = "TensorToFloatVecNode";
    const char* image = "TensorToCVMatNode";
    const char* table = "TensorToFloatTwoDimVecNode";
    const TensorVec good{floatTensor({1, 2, 3, 1}, FloatVec(6))};
    const TensorVec tooShort{floatTensor({1, 2, 3, 1}, FloatVec(5))};
    // 65536 to the fourth power is 2^64, which wraps to 0 in 64 bits and would then seem to fit
    // any data.
    const TensorVec overflowing{floatTensor({65536, 65536, 65536, 65536}, {1})};
    const TensorVec noData{{"", {1, 2, 3, 1}, {kTfLiteFloat32}, 4, {}}};
    // 48 bytes are just right for six 64-bit integers, so the type is the one thing left to
    // refuse.
    const TensorVec longs{{"", {1, 2, 3, 1}, {kTfLiteInt64}, 8, Buffer::allocate(48)}};
    const Outcome beyondData = failure("TensorToFloatVec node tensor data is smaller than the result!");
    const Outcome misfit = failure("TensorToCVMat node tensor does not fit the matrix!");
    // The order of the checks shows too: missing data is reported before an invalid index of 0.
    // Against six floats, dimensions (0, 1, 3) describe only 2 elements and (2, 2, 3) describe 9,
    // and the image node refuses too few as well as too many. 513 channels are more than an OpenCV
    // matrix can have, although the data fits.
    expectRefusals({
        {vector, R"("index": 4)", {{}}, failure("TensorToFloatVec node pop input data failed!")},
        {vector, R"("index": 4, "tensorIndex": -1)", {good}, failure("TensorToFloatVec node inputTensors is null!")},
        {vector, R"("index": 0)", {noData}, failure("TensorToFloatVec node outData is nullptr!")},
        {vector, R"("index": 0)", {good}, invalid("TensorToFloatVec index is invalid !")},
        {vector, R"("index": 4)", {tooShort}, beyondData},
        {vector, R"("index": 4)", {overflowing}, beyondData},
        {image, matParams(1, 2, 3, 1), {good}, failure("TensorToCVMat node inputTensors is null!")},
        {image, matParams(1, 2, 4), {good}, failure("TensorToCVMat node dimension index is not in 0 to 3!")},
        {image,
         matParams(1, 2, 3),
         {longs},
         failure("TensorToCVMat node inputTensor.params.type is unsupported TensorType!")},
        {image, matParams(1, 2, 3), {noData}, failure("TensorToCVMat node outData is nullptr!")},
        {image, matParams(1, 2, 3), {tooShort}, misfit},
        {image, matParams(0, 1, 3), {good}, misfit},
        {image, matParams(2, 2, 3), {good}, misfit},
        {image, matParams(1, 2, 3), {TensorVec{floatTensor({1, 1, 1, 513}, FloatVec(513))}}, misfit},
        {table, tableParams(1, 2, 5), {good}, invalid("TensorToFloatVec index is invalid !")},
        {table, tableParams(1, 2, 2), {good}, failure()},
        {table, tableParams(-1, 2, 3), {good}, failure("TensorToFloatVecTab node dimension index is not in 0 to 3!")},
        {table, tableParams(2, 2, 3), {good}, beyondData},
    });
}

} // namespace
} // namespace lumvara::test
