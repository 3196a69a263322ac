// The nodes that change values and channels.
#include "tests/nodes/image/images.h"

namespace lumvara::test {
namespace {

// Feeds tiny images with hand-computed pixels to the nodes that convert, scale, threshold, dilate,
// recolour or rearrange values. Sources mostly go in as views into a larger image, so a node that
// ignores the row step would pick up the 255s around them. Besides values, the tests pin where a
// result is stored: over the input when the type stays the same, in other memory when it changes,
// and in the node's previous result only if nobody else holds it. Failures are compared by status
// and message.
std::string arithmetic(int operation) {
    return R"("scalarArray": [10, 20, 4, 0], "mathArithmetic": )" + std::to_string(operation);
}

// The shape numbers are OpenCV's: 0 is a rectangle, 1 a cross and 2 an ellipse.
std::string dilation(int shape, int width, int height) {
    return R"("shapeType": )" + std::to_string(shape) + R"(, "kWidth": )" + std::to_string(width) + R"(, "kHeight": )"
           + std::to_string(height);
}

TEST(PixelNodes, ComputeTheirValuesInPlaceWhereTheTypeStays) {
    // 250 is there to overflow a byte and 10 to fall below zero, which makes saturation visible.
    const cv::Mat pixel = imageOf(1, 3, {250, 10, 40});
    const cv::Mat dot = imageOf(3, 1, {0, 0, 0, 0, 7, 0, 0, 0, 0});
    // The first row computes 250 x 0.5 - 6 = 119 and keeps -1, because the result is float; the
    // second clips 470 to 255 and -10 to 0. With `useMaxPixelScale`, the factor is one over the
    // largest pixel and `alpha` is ignored: 50 / 200 + 1 = 1.25. Operations 0 to 3 add, subtract,
    // multiply and divide, channel by channel. The threshold is exclusive, so 10 does not pass a
    // threshold of 10.
    const std::tuple<std::string, std::string, cv::Mat, cv::Mat> cases[] = {
        {"ConvertToNode", R"("rtype": 5, "alpha": 0.5, "beta": -6)", pixel, imageOf<float>(1, 3, {119, -1, 14})},
        {"ConvertToNode", R"("rtype": -1, "alpha": 2, "beta": -30)", pixel, imageOf(1, 3, {255, 0, 50})},
        {"ConvertToNode", R"("rtype": 5, "alpha": 9, "beta": 1, "useMaxPixelScale": true)", imageOf(1, 3, {50, 200, 0}),
         imageOf<float>(1, 3, {1.25, 2, 1})},
        {"CvArithmeticNode", arithmetic(0), pixel, imageOf(1, 3, {255, 30, 44})},
        {"CvArithmeticNode", arithmetic(1), pixel, imageOf(1, 3, {240, 0, 36})},
        {"CvArithmeticNode", arithmetic(2), pixel, imageOf(1, 3, {255, 200, 160})},
        {"CvArithmeticNode", arithmetic(3), imageOf<float>(1, 3, {5, 5, 5}), imageOf<float>(1, 3, {0.5, 0.25, 1.25})},
        {"ThresholdNode", R"("thresh": 10, "maxValue": 9)", pixel, imageOf(1, 3, {9, 0, 9})},
        {"ThresholdNode", R"("thresh": 20, "maxValue": 9, "thresholdType": 2)", pixel, imageOf(1, 3, {20, 10, 20})},
        {"DilateNode", dilation(0, 3, 1), dot, imageOf(3, 1, {0, 0, 0, 7, 7, 7, 0, 0, 0})},
        {"DilateNode", dilation(1, 3, 3), dot, imageOf(3, 1, {0, 7, 0, 7, 7, 7, 0, 7, 0})},
        // The anchor moves the bars of the cross, not the point about which it is applied.
        {"DilateNode", dilation(1, 3, 3) + R"(, "anchorX": 0, "anchorY": 0)", dot,
         imageOf(3, 1, {0, 0, 7, 0, 0, 7, 7, 7, 7})},
    };
    for (const auto& [type, params, source, expected] : cases) {
        // A fresh copy for each row, because the node may write into its input and the rows share
        // their sources.
        const cv::Mat view = asView(source);
        EXPECT_TRUE(sameImage(resultOf(type, params, {view}), expected, 1e-6)) << type << " with " << params;
        // The input itself must hold the result when the type stays, and must be untouched when it
        // changes.
        EXPECT_TRUE(sameImage(view, source.type() == expected.type() ? expected : source, 1e-6)) << params;
    }
}

TEST(PixelNodes, ReportWhatTheyCannotDo) {
    const cv::Mat black = blank({4, 4});
    EXPECT_EQ(NodeRunner("CvArithmeticNode", arithmetic(4)).run({black}), Outcome{StatusCode_InvalidInput});

    const std::string channelError = "channels size or m_scale size or m_bias size error!";
    // An all-zero image has no largest pixel to divide by. For normalizing, the number of scales
    // and of biases must each equal the channel count, and an empty image gets the same message
    // although one of each would match its single channel. The 30000 x 30000 kernel would have 900
    // million cells and is refused by the node's own message, not by OpenCV's.
    const std::tuple<std::string, std::string, cv::Mat, std::string> cases[] = {
        {"ConvertToNode", R"("rtype": 5, "alpha": 1, "beta": 0, "useMaxPixelScale": true)", black,
         "ConvertTo node maxPixel equal to 0!"},
        {"NormalizeByChannelNode", R"("rtype": 5, "scale": [0, 0], "bias": [1])", black, channelError},
        {"NormalizeByChannelNode", R"("rtype": 5, "scale": [0], "bias": [1, 1])", black, channelError},
        {"NormalizeByChannelNode", R"("rtype": 5, "scale": [0], "bias": [1])", cv::Mat(), channelError},
        {"ThresholdNode", R"("thresh": 1, "maxValue": 1)", imageOf<int>(1, 1, {1}), kOpenCvError},
        {"DilateNode", dilation(0, 0, 3), black, kOpenCvError},
        {"DilateNode", dilation(2, 30000, 30000), black, "Dilate node ksize is too large!"},
        {"CvtColorNode", R"("code": "GRAY")", counting(2, 2, 2), "CvtColor node color type invalid!"},
        {"CvtColorNode", R"("code": "BGR")", imageOf<double>(1, 3, {1, 2, 3}), "CvtColor node has exception: OpenCV"},
    };
    for (const auto& [type, params, source, message] : cases) {
        NodeRunner node(type, params);
        EXPECT_THAT(node.run({source}), failsWith(message)) << type << " with " << params;
        // A failed run leaves neither its input nor an output in the stream.
        EXPECT_THAT(node.data.getNames(), testing::IsEmpty());
    }
}

TEST(NormalizeByChannel, SubtractsTheScaleAndDividesByTheBiasIntoANewImage) {
    const std::string params = R"("scale": [0.5, 0, 1], "bias": [0.5, 0.01, -2], "rtype": )";
    const cv::Mat bytes = imageOf(2, 3, {0, 255, 51, 255, 51, 0});
    const cv::Mat floats = imageOf<float>(2, 3, {0, 255, 51, 255, 51, 0});
    // Each value is (v / 255 - scale) / bias for its channel. For example, 51 in the third channel
    // gives (0.2 - 1) / -2 = 0.4, and 51 in the second gives (0.2 - 0) / 0.01 = 20.
    const cv::Mat expected = imageOf<float>(2, 3, {-1, 100, 0.4F, 1, 20, 0.5});

    NodeRunner node("NormalizeByChannelNode", params + "5");
    // One node takes all three in turn, so a change of input type between runs must not disturb
    // the next result.
    for (const cv::Mat& source : {bytes, floats, bytes}) {
        const cv::Mat view = asView(source);
        ASSERT_EQ(node.run({view}), kSuccess);
        EXPECT_TRUE(sameImage(node.output<cv::Mat>(), expected, 1e-4));
        EXPECT_TRUE(sameImage(view, source));
    }
    // A negative `rtype` keeps the 8-bit type, so the first row's -1, 100 and 0.4 become 0, 100
    // and 0.
    EXPECT_TRUE(
        sameImage(resultOf("NormalizeByChannelNode", params + "-3", {bytes.row(0)}), imageOf(1, 3, {0, 100, 0})));
}

TEST(PixelNodes, AResultOfANewTypeTakesTheLastOnesPixelsOnlyWhenNothingElseHoldsThem) {
    const cv::Mat images[] = {counting(2, 3, 3), 255 - counting(2, 3, 3), counting(2, 3, 3) * 4};
    const std::pair<std::string, std::string> cases[] = {
        {"ConvertToNode", R"("rtype": 5, "alpha": 0.5, "beta": 1)"},
        {"NormalizeByChannelNode", R"("rtype": 5, "scale": [0, 0.5, 1], "bias": [1, 2, 4])"},
    };
    for (const auto& [type, params] : cases) {
        SCOPED_TRACE(type);
        NodeRunner node(type, params);
        const auto runOn = [&node](const cv::Mat& image) {
            EXPECT_EQ(node.run({image}), kSuccess);
            auto result = node.output<cv::Mat>();
            node.data.erase("out"); // as the next node takes it
            return result;
        };
        // Like a value that a failed run left behind, or one under a second name.
        const cv::Mat held = runOn(images[0]);
        // A deep copy, since `held` shares its pixels with whoever else has them and would change
        // along with them.
        const cv::Mat heldPixels = held.clone();
        // Only the address is kept. The returned image is gone after this statement, which leaves
        // the node as the sole holder of those pixels.
        const uchar* unheld = runOn(images[1]).data;
        EXPECT_TRUE(sameImage(held, heldPixels));
        // Takes the place of the pixels if they were freed, so that only kept ones can come back.
        const cv::Mat blocker(held.size(), held.type());

        const cv::Mat last = runOn(images[2]);
        EXPECT_EQ(last.data, unheld);
        // A new node computes the comparison, so anything left over from the second image would
        // show.
        EXPECT_TRUE(sameImage(last, resultOf(type, params, {images[2]})));
    }
}

TEST(CvtColor, TakesThreeChannelsAsRgbAndFourAsBgra) {
    using Pixel = std::vector<std::uint8_t>;
    // The last two are the same colour in opposite channel order, the fourth channel adding an
    // alpha of 9.
    const Pixel sources[] = {{7}, {200, 100, 0}, {0, 100, 200, 9}};
    // The results stand in the order of the sources. An added alpha is 255, while an existing one
    // is kept. Lower-case "gray" gives what "RGB" gives, so the case of a name matters.
    const std::pair<std::string, std::array<Pixel, 3>> cases[] = {
        {"GRAY", {{{7}, {119}, {119}}}}, // 0.299 x 200 + 0.587 x 100, give or take the rounding
        {"RGB", {{{7, 7, 7}, {200, 100, 0}, {200, 100, 0}}}},
        {"gray", {{{7, 7, 7}, {200, 100, 0}, {200, 100, 0}}}},
        {"BGR", {{{7, 7, 7}, {0, 100, 200}, {0, 100, 200}}}},
        {"RGBA", {{{7, 7, 7, 255}, {200, 100, 0, 255}, {200, 100, 0, 9}}}},
        {"BGRA", {{{7, 7, 7, 255}, {0, 100, 200, 255}, {0, 100, 200, 9}}}},
    };
    // Wide enough for OpenCV's vector loops and their remainder, which must both work in place.
    const auto filled = [](const Pixel& pixel) {
        return cv::repeat(imageOf(1, static_cast<int>(pixel.size()), pixel), 2, 77);
    };
    for (const auto& [name, results] : cases) {
        for (std::size_t i = 0; i < results.size(); ++i) {
            const cv::Mat view = asView(filled(sources[i]));
            const cv::Mat result = resultOf("CvtColorNode", R"("code": ")" + name + '"', {view});
            // The grey value comes to 118.5, so either neighbour is accepted; the other
            // conversions must be exact.
            EXPECT_TRUE(sameImage(result, filled(results[i]), name == "GRAY" ? 1 : 0)) << name << " from source " << i;
            // The result lies over the input exactly when the channel count stays the same.
            EXPECT_EQ(result.data == view.data, result.channels() == view.channels());
        }
    }
}

TEST(Transpose, LaysTheChannelsOneAfterTheOtherAsFloats) {
    // The pixels are (1, 2, 3), (4, 5, 6) and so on. Gathering the first channel gives 1, 4, 7,
    // 10, then come the second and the third. The result keeps the shape of the source; only the
    // order of its values changes.
    const cv::Mat bytes = counting(2, 2, 3);
    cv::Mat floats;
    bytes.convertTo(floats, CV_32F);
    for (const cv::Mat& source : {bytes, floats}) {
        EXPECT_TRUE(sameImage(resultOf("TransposeNode", R"("count": 1)", {asView(source)}),
                              imageOf<float>(2, 3, {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12})));
    }
    // A single channel is already in that order, so nothing may change.
    EXPECT_TRUE(sameImage(resultOf("TransposeNode", R"("count": 3)", {floats.reshape(1)}), floats.reshape(1)));
    EXPECT_TRUE(resultOf("TransposeNode", R"("count": 3)", {cv::Mat()}).empty());
}

} // namespace
} // namespace lumvara::test
