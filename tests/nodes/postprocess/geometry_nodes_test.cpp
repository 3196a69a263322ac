/*
 * Runs the nodes that derive angles and corners from outlines, angle lists and score tables, and
 * compares them with values worked out by hand. Outlines come from rectangle, which turns an
 * upright box about a fixed point, and anglesOf passes them through a new node. Several other
 * tests send a whole table of cases through one node, so a result must not depend on the run
 * before it.
 */
#include "tests/support/node_runner.h"

#include <climits>
#include <cmath>
#include <numbers>

namespace lumvara::test {
namespace {

using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using testing::PrintToString;

/// A rectangle whose length falls to the right by that many degrees.
std::vector<IntVec> rectangle(double length, double height, double degrees) {
    const double cos = std::cos(degrees * std::numbers::pi / 180);
    const double sin = std::sin(degrees * std::numbers::pi / 180);
    std::vector<IntVec> corners;
    // Image y grows downwards, so a positive angle lowers the right end. The offset of 5000 keeps
    // coordinates positive at any turn for the sizes used here, whose diagonal stays below 4021.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {length, 0.0}, {length, height}, {0.0, height}})
        corners.push_back({cvRound(5000 + x * cos - y * sin), cvRound(5000 + x * sin + y * cos)});
    return corners;
}

FloatVec anglesOf(const IntThreeDimVec& outlines) {
    NodeRunner node("GetAnglesFromRectsNode");
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is
    // recorded and the test goes on.
    EXPECT_EQ(node.run({outlines}), kSuccess);
    return node.output<FloatVec>();
}

TEST(GetAnglesFromRectsNode, IsPositiveWhereALineFallsToTheRight) {
    // The sweep stops at 75 because a steeper line is measured from the vertical: 87 degrees gives
    // 87 - 90 = -3. Height 0 reduces the outline to a segment.
    for (int degrees = -75; degrees <= 75; degrees += 5) {
        for (const double height : {400, 0}) {
            EXPECT_THAT(anglesOf({rectangle(4000, height, degrees)}),
                        ElementsAre(FloatNear(static_cast<float>(degrees), 0.2F)))
                << "height " << height;
        }
    }
    // A line that stands nearly upright is measured against the vertical.
    EXPECT_THAT(anglesOf({rectangle(4000, 400, 87), rectangle(4000, 400, 90), rectangle(4000, 400, -87)}),
                Pointwise(FloatNear(0.2F), FloatVec{-3, 0, 3}));
}

TEST(GetAnglesFromRectsNode, UsesTheElongatedOutlinesOrElseTheMostElongated) {
    // Height over length decides: 0.3 and 0.39 count as elongated, 0.4 does not. If none
    // qualifies, the smallest ratio stands alone, here 0.5 with its 20 degrees. Two points are
    // enough for an outline, and a third coordinate is ignored.
    const std::pair<IntThreeDimVec, FloatVec> cases[] = {
        {{rectangle(1000, 300, 10), rectangle(100, 40, 0), rectangle(1000, 390, -20)}, {10, -20}},
        {{rectangle(1000, 900, 10), rectangle(1000, 500, 20), rectangle(1000, 700, 30)}, {20}},
        {{rectangle(1000, 300, 10), {{0, 0, 7}, {50, 0, 7}}}, {10, 0}},
        {{}, {}},
    };
    for (const auto& [outlines, angles] : cases)
        EXPECT_THAT(anglesOf(outlines), Pointwise(FloatNear(0.2F), angles));

    NodeRunner node("GetAnglesFromRectsNode");
    for (const IntThreeDimVec& outlines : {IntThreeDimVec(1), IntThreeDimVec{{{0, 0}, {9, 0}, {9}}}})
        EXPECT_EQ(node.run({outlines}), failure("GetAnglesFromRectsNode node box is not a list of points!"));
}

TEST(FindMostRepresentativeAngleNode, PicksTheFirstAngleNearestTheMean) {
    // The mean of 10, 12 and 50 is 24, to which 12 is nearest. In the second case 1 and -1 are
    // equally near the mean 0, so the earlier one wins. A NaN spoils the mean, and the first angle
    // is given.
    const std::pair<FloatVec, float> cases[] = {
        {{10, 12, 50}, 12}, {{-9, 1, -1, 9}, 1}, {{5, 5, 5}, 5}, {{-7}, -7}, {{3, NAN, 4}, 3}, {{}, 0},
    };
    NodeRunner node("FindMostRepresentativeAngleNode");
    for (const auto& [angles, angle] : cases) {
        ASSERT_EQ(node.run({angles}), kSuccess);
        EXPECT_EQ(node.output<float>(), angle) << PrintToString(angles);
    }
}

TEST(AngleNormalizeNode, GivesTheMajorityAndItsMeanScore) {
    // Columns stand for 0, 90, 180 and 270 degrees, and each row votes for its largest score. Two
    // of the first three rows vote for 90, with a mean of (0.7 + 0.6) / 2 = 0.65. Ties go to the
    // smaller angle, even against a score of 9. A fifth column is tolerated unless it wins.
    const std::pair<FloatTwoDimVec, FloatVec> cases[] = {
        {{{0.1F, 0.7F, 0.1F, 0.1F}, {0.9F, 0.1F, 0, 0}, {0.2F, 0.6F, 0.1F, 0.1F}}, {90, 0.65F}},
        {{{0, 0, 0, 9}, {0, 0, 1, 0}}, {180, 1}},
        {{{2, 2, 2, 2}}, {0, 2}},
        {{{-3, -4, -2, -1, -5}}, {270, -1}},
    };
    NodeRunner node("AngleNormalizeNode");
    for (const auto& [rows, verdict] : cases) {
        ASSERT_EQ(node.run({rows}), kSuccess);
        EXPECT_THAT(node.output<FloatVec>(), Pointwise(FloatNear(1e-6F), verdict));
    }

    EXPECT_EQ(node.run({FloatTwoDimVec{{0, 0, 0, 0, 1}}}), failure("AngleNormalizeNode node Data out of bounds"));
    for (const FloatTwoDimVec& rows : {FloatTwoDimVec{}, FloatTwoDimVec(1), FloatTwoDimVec{{1}, {0, 1}}})
        EXPECT_EQ(node.run({rows}), failure("AngleNormalizeNode node input data is empty or ragged!"));
}

TEST(OcrDirectRecPostNode, TurnsALineOnlyWhenSure) {
    // The second score must beat the first and exceed the threshold: by default 0.85 is not
    // enough, and an even 0.9 does not turn the line. A leading dimension of 0 is accepted for two
    // floats.
    const struct {
        const char* params;
        std::array<int, 4> dims;
        FloatVec scores;
        float angle;
    } cases[] = {
        {"", {1, 2, 1, 1}, {0.1F, 0.86F}, 180},
        {"", {1, 2, 1, 1}, {0.1F, 0.85F}, 0},
        {"", {2, 1, 1, 1}, {0.9F, 0.9F}, 0},
        {R"("threshold": 0.5)", {0, 2, 1, 1}, {0.4F, 0.6F}, 180},
    };
    for (const auto& [params, dims, scores, angle] : cases) {
        NodeRunner node("OCRDirectRecPostNode", params);
        ASSERT_EQ(node.run({TensorVec{floatTensor(dims, scores)}}), kSuccess);
        EXPECT_EQ(node.output<float>(), angle) << PrintToString(scores);
    }
    EXPECT_EQ(initMessage("OCRDirectRecPostNode", R"("threshold": "high")"),
              "OcrDirectRecPost Node get threshold failed!");
}

TEST(OcrDirectRecPostNode, NeedsATensorOfTwoFloats) {
    // Dimensions and data must both come to two floats. The product in the fourth case is about
    // 4.6e18, which an int cannot hold.
    const std::pair<TensorVec, const char*> cases[] = {
        {{}, "OcrDirectRecPost node inputTensors is empty!"},
        {{VETensor{}}, "OcrDirectRecPost node outData is nullptr!"},
        {{floatTensor({1, 3, 1, 1}, {0, 1, 0})}, "OcrDirectRecPost node element num error"},
        {{floatTensor({INT_MAX, INT_MAX - 1, 1, 1}, {0, 1})}, "OcrDirectRecPost node element num error"},
        {{floatTensor({1, 2, 1, 1}, {0})}, "OcrDirectRecPost node element num error"},
    };
    NodeRunner node("OCRDirectRecPostNode");
    for (const auto& [tensors, message] : cases) {
        EXPECT_EQ(node.run({tensors}), failure(message));
        EXPECT_FALSE(node.holds("in0"));
    }
}

TEST(QuardScannerPostNode, GivesTheDocumentsCornersOrElseTheImages) {
    const InputData image = imageRecord(cv::Mat::zeros(50, 100, CV_8U));
    // Four corners as fractions of width and height, then two scores. On 100 by 50 pixels, 0.1 and
    // 0.2 both become 10.
    FloatVec values{0.1F, 0.2F, 0.9F, 0.2F, 0.9F, 0.8F, 0.1F, 0.8F, 0.7F, 0.3F};
    NodeRunner node("QuardScannerPostNode");
    ASSERT_EQ(node.run({values, image}), kSuccess);
    EXPECT_THAT(node.output<FloatVec>(), ElementsAre(10, 10, 90, 10, 90, 40, 10, 40, 0.7F, 0.3F));
    EXPECT_FALSE(node.holds("in0"));
    EXPECT_TRUE(node.holds("in1"));

    // The first score must be greater than the second; on a tie the image's own corners are given,
    // with both scores zero.
    values[9] = values[8];
    ASSERT_EQ(node.run({values, image}), kSuccess);
    EXPECT_THAT(node.output<FloatVec>(), ElementsAre(0, 0, 100, 0, 100, 50, 0, 50, 0, 0));

    EXPECT_EQ(node.run({values, values}), failure("FloatArrayToRect node get src image data failed!"));
    EXPECT_EQ(node.run({values, textRecord(u"a")}), failure("FloatArrayToRect node width or height invalid!"));
    for (const int count : {9, 11})
        EXPECT_EQ(node.run({FloatVec(count), image}), failure("FloatArrayToRect node input data size != 10!"));
}

} // namespace
} // namespace lumvara::test
