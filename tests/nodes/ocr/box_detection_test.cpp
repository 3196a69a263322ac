/*
 * Feeds drawn probability maps to the three box nodes, and to TextBoxExtractor directly, and
 * compares the regions that come back with corners worked out by hand. The helpers draw the map,
 * make a source record that carries a size, and run a node under given parameters. Most parameter
 * tests go through detect(), where scale and padding play no part, so that a change in the result
 * comes from the map or the parameters. The later tests bring back scale and padding, one node at
 * a time, and then turn to rejected parameters and failing inputs.
 */
#include "nodes/ocr/text_box_extractor.h"
#include "tests/support/node_runner.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace lumvara::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Points = std::vector<cv::Point>;

constexpr const char* kFixed = "OCRBoxDetectPostNode";
constexpr const char* kDynamic = "OCRBoxDetectDynamicPostNode";
constexpr const char* kFromBitmap = "BoxesFromBitmapNode";

// The size is given as width, then height. A region has to lie inside it, because OpenCV throws
// for a rectangle that reaches out of the matrix, and where two regions overlap the later one
// overwrites the earlier.
cv::Mat mapWith(cv::Size size, const std::vector<cv::Rect>& regions, float probability = 1) {
    cv::Mat map = cv::Mat::zeros(size, CV_32FC1);
    for (const cv::Rect& region : regions)
        map(region) = probability;
    return map;
}

/// An arch from x = 50 to 350, 13 pixels thick.
cv::Mat archMap(float probability = 1) {
    cv::Mat map = cv::Mat::zeros(150, 400, CV_32FC1);
    // The top edge is a parabola in whole numbers: row 40 at x = 200, and 40 + 22500 / 450 = 90 at
    // both ends, so the lowest marked row is 102 of 150.
    for (int x = 50; x <= 350; ++x)
        map(cv::Rect(x, 40 + (x - 200) * (x - 200) / 450, 1, 13)) = probability;
    return map;
}

InputData sourceOf(cv::Size size) {
    InputData record;
    record.width = size.width;
    record.height = size.height;
    return record;
}

/// To within a pixel, because corners are truncated from floats that may fall just short of a whole number.
testing::Matcher<std::vector<IntVec>> box(int left, int top, int right, int bottom) {
    // The same slack applies on both sides, so near(0) also accepts -1; a test that needs the
    // exact border has to check it separately.
    const auto near = [](int value) { return testing::AllOf(testing::Ge(value - 1), testing::Le(value + 1)); };
    const auto corner = [&](int x, int y) -> testing::Matcher<IntVec> { return ElementsAre(near(x), near(y)); };
    // The corners must come clockwise from the top left, so a region with the right corners in
    // another order fails.
    return ElementsAre(corner(left, top), corner(right, top), corner(right, bottom), corner(left, bottom));
}

// The node is told the name under which the scale is published, and the scale is pushed under that
// name before the run. The default parameters switch growth off; a caller that passes its own
// replaces them whole, so unclipRatio is then the node's own default unless it is named again.
NodeRunner dynamicNode(float scale, const std::string& params = R"("unclipRatio": 0)") {
    NodeRunner node(kDynamic, R"("runtimeResizescale": "scale", )" + params);
    node.runParams.push("scale", scale);
    return node;
}

/// What the dynamic node finds in a map that was neither scaled nor padded.
IntThreeDimVec detect(const cv::Mat& map, const std::string& params) {
    NodeRunner node = dynamicNode(1, params);
    EXPECT_EQ(node.run({map, sourceOf(map.size()), map}), kSuccess);
    return node.output<IntThreeDimVec>();
}

TEST(BoxDetection, ARegionGrowsByItsAreaOverItsPerimeterAndStaysInTheImage) {
    // Between pixel centres each is 120 x 40, which gives 15 pixels for each unit of the ratio.
    const cv::Mat map = mapWith({300, 200}, {{50, 40, 121, 41}, {175, 155, 121, 41}});
    // 120 * 40 / (2 * (120 + 40)) = 15. The first region spans 50 to 170 and 40 to 80, which
    // becomes 35 to 185 and 25 to 95. The second would reach column 310 and row 210 and is held at
    // 299 and 199, the last ones of the image.
    EXPECT_THAT(detect(map, R"("unclipRatio": 1)"), ElementsAre(box(35, 25, 185, 95), box(160, 140, 299, 199)));
    EXPECT_THAT(detect(map, R"("unclipRatio": 2)").at(0), box(20, 10, 200, 110));
    // Shrinking by 30 pixels on every side uses up a height of 40, so no region is left.
    EXPECT_THAT(detect(map, R"("unclipRatio": -2)"), IsEmpty());
}

TEST(BoxDetection, EachLimitHoldsToTheUnit) {
    const cv::Size size(100, 100);
    // The region is 30 by 10 between pixel centres, the measure in which the size limits below are
    // tried.
    const cv::Rect line(10, 10, 31, 11);
    // The speck is too small to come out as a region but still counts as a candidate: with
    // maxCandidates at 2 it takes one of the two places, and one line is returned instead of two.
    const std::vector<cv::Rect> linesAndSpeck{line, {10, 40, 31, 11}, {50, 90, 1, 1}};
    // The two bars cover 600 + 400 - 100 = 900 of the 2400 pixels of their bounding rectangle, a
    // mean of 0.375. That is too low for the default score limit, while the mean inside the
    // contour is 1.
    const cv::Mat ell = mapWith(size, {{10, 10, 10, 60}, {10, 60, 40, 10}});
    // Neighbouring rows mostly form pairs on the two sides of one limit, so a changed comparison
    // or rounding breaks exactly one of them. The first pair tests the level at which a pixel
    // counts at all, since its score limit is 0. Negative size limits must not bring back a region
    // that shrinking has used up, and a negative maxCandidates sets no limit.
    const struct {
        cv::Mat map;
        const char* params;
        std::size_t regions;
    } cases[] = {
        {mapWith(size, {line}, 0.6F), R"("scoreThresh": 0)", 0},
        {mapWith(size, {line}, 0.603F), R"("scoreThresh": 0)", 1},
        {mapWith(size, {line}, 0.75F), R"("scoreThresh": 0.75)", 1},
        {mapWith(size, {line}, 0.75F), R"("scoreThresh": 0.751)", 0},
        {mapWith(size, {line}), R"("minSize": 30)", 1},
        {mapWith(size, {line}), R"("minSize": 31)", 0},
        {mapWith(size, {line}), R"("unclipRatio": 0, "minSize": 28)", 1},
        {mapWith(size, {line}), R"("unclipRatio": 0, "minSize": 29)", 0},
        {mapWith(size, {line}), R"("unclipRatio": 0, "narrowSize": 9)", 1},
        {mapWith(size, {line}), R"("unclipRatio": 0, "narrowSize": 10)", 0},
        {mapWith(size, {line}), R"("unclipRatio": -9, "minSize": -9, "narrowSize": -1)", 0},
        {mapWith(size, linesAndSpeck), R"("maxCandidates": 0)", 0},
        {mapWith(size, linesAndSpeck), R"("maxCandidates": 2)", 1},
        {mapWith(size, linesAndSpeck), R"("maxCandidates": -1)", 2},
        {ell, R"("usePoly": true)", 1},  // scored inside its contour
        {ell, R"("usePoly": false)", 0}, // and inside its half-empty rectangle
        {archMap(0.7F), R"("scoreThresh": 0.8)", 0},
    };
    for (const auto& row : cases)
        EXPECT_THAT(detect(row.map, row.params), SizeIs(row.regions)) << row.params;
}

TEST(BoxDetection, ACurvedLineBecomesAPolygonThatFollowsIt) {
    const cv::Mat map = archMap();
    // The extractor is called directly because the test needs isPolygon and targetPoints, while a
    // node's output holds nothing but the points.
    const auto boxes = TextBoxExtractor::detectBoxes(map, map.size(), {});
    ASSERT_THAT(boxes, SizeIs(1));
    const TextBoxInfo& arch = boxes[0];
    ASSERT_TRUE(arch.isPolygon);
    // Eleven points run along the top from left to right and eleven along the bottom from right to
    // left, so point 21 - k lies below point k.
    ASSERT_THAT(arch.points, SizeIs(22));
    ASSERT_THAT(arch.targetPoints, SizeIs(22));

    // The arch grows by 5 or 6 pixels on every side, so its columns are sampled 31 apart.
    for (int k = 1; k < 10; ++k) {
        const cv::Point top = arch.points[k], bottom = arch.points[21 - k];
        // The ends, k = 0 and k = 10, are left out of the loop; for the rest k = 1 gives column
        // 76, k = 5 the crown at 200, and k = 9 column 324.
        EXPECT_EQ(top.x, 45 + 31 * k);
        EXPECT_EQ(bottom.x, top.x);
        EXPECT_NEAR(top.y, 34 + std::pow(top.x - 200, 2) / 450, 2);
        // The arch is 12 rows thick between pixel centres, and about 6 more on each side make 24.
        EXPECT_NEAR(bottom.y - top.y, 24, 2);
        // The targets are the same outline laid flat: they keep their columns, while the top
        // points share one row and the bottom points another.
        EXPECT_EQ(arch.targetPoints[k], cv::Point(top.x, arch.targetPoints[0].y));
        EXPECT_EQ(arch.targetPoints[21 - k], cv::Point(top.x, arch.targetPoints[21].y));
    }
    Points pixels;
    cv::findNonZero(map, pixels);
    // A result above 0 means strictly inside, so a marked pixel on the outline itself would fail.
    EXPECT_TRUE(
        std::ranges::all_of(pixels, [&](cv::Point p) { return cv::pointPolygonTest(arch.points, p, false) > 0; }));

    // The score limit has to go, because the arch fills only about a fifth of the rectangle around
    // it.
    EXPECT_THAT(detect(map, R"("usePoly": false, "scoreThresh": 0)"), ElementsAre(SizeIs(4)));
    EXPECT_THAT(detect(map.t(), R"("usePoly": true)"), ElementsAre(SizeIs(4))) << "taller than wide";
}

TEST(BoxDetection, AContourThatCannotBeTracedIsTakenAsAQuadrilateral) {
    cv::Mat hairline = cv::Mat::zeros(60, 100, CV_32FC1); // It has no area, so growing it leaves no path.
    cv::polylines(hairline, Points{{10, 40}, {10, 20}, {80, 20}}, false, 1);
    EXPECT_THAT(detect(hairline, R"("scoreThresh": 0)"), ElementsAre(SizeIs(4)));

    // Shrunk to fewer columns than a polygon has steps.
    const cv::Mat hook = mapWith({100, 60}, {{10, 10, 9, 9}, {10, 10, 40, 1}, {49, 10, 1, 20}});
    // The one-pixel strokes have no width to lose and vanish, leaving the block, which is at most
    // eight columns wide against a polygon's ten steps.
    EXPECT_THAT(detect(hook, R"("unclipRatio": -1)"), ElementsAre(SizeIs(4)));
}

TEST(BoxDetection, CoordinatesAreDividedByWholeRatiosOnly) {
    TextBoxInfo quad;
    quad.points = {{41, 31}, {11, 11}, {11, 31}, {41, 11}};
    // 1.4 rounds to 1 and leaves x alone, while 1.5 rounds to 2 and turns the rows 11 and 31 into
    // 5 and 15. The corners go in unordered and must come out clockwise from the top left.
    const auto mapped = TextBoxExtractor::filterAndMapBoxes({quad}, {1.4F, 1.5F}, {100, 100}, {});
    EXPECT_EQ(mapped.at(0).points, (Points{{11, 5}, {41, 5}, {41, 15}, {11, 15}}));
}

TEST(BoxDetection, TheFixedNodeCutsThePaddingOffAndWidensRegionsToTheLeft) {
    NodeRunner node(kFixed, R"("unclipRatio": 0)");
    // Both sources are scaled by 1.5, so one fills 960 x 720 of the map and the other 720 x 960.
    // The third region starts at row 750 and column 750, which is padding in either case, and must
    // vanish.
    const cv::Mat map = mapWith({960, 960}, {{3, 60, 303, 30}, {150, 300, 300, 30}, {750, 750, 150, 30}});
    for (const cv::Size source : {cv::Size(640, 480), cv::Size(480, 640)}) {
        ASSERT_EQ(node.run({map, sourceOf(source)}), kSuccess);
        // Column 150 becomes 100 and is then moved 5 to the left, to 95. Column 3 becomes 2, and
        // the same move would leave the image, so it stops at 0. The right edges are only scaled.
        EXPECT_THAT(node.output<IntThreeDimVec>(), ElementsAre(box(0, 40, 203, 59), box(95, 200, 299, 219)));
        // The matcher above would let -1 pass, hence the exact comparison.
        EXPECT_EQ(node.output<IntThreeDimVec>().at(0)[0][0], 0);
        // The node takes the map out of the data and leaves the source record for nodes that
        // follow.
        EXPECT_FALSE(node.holds("in0"));
        EXPECT_TRUE(node.holds("in1"));
    }

    // The scale is a float just below 0.96, so 500 rows became 479 and come back as 498.
    ASSERT_EQ(node.run({mapWith({960, 960}, {{0, 0, 960, 960}}), sourceOf({1000, 500})}), kSuccess);
    EXPECT_THAT(node.output<IntThreeDimVec>(), ElementsAre(box(0, 0, 999, 497)));

    // The scale is 960 / 2000 = 0.48, which leaves 0 whole rows of the one there was. That is a
    // page without text, not an error.
    ASSERT_EQ(node.run({map, sourceOf({2000, 1})}), kSuccess) << "scaled to no row at all";
    EXPECT_THAT(node.output<IntThreeDimVec>(), IsEmpty());
}

TEST(BoxDetection, TheDynamicNodeUndoesThePublishedScaleAndBothPaddings) {
    // At scale 0.5 the source of 200 x 140 fills 100 x 70 of the map. The second region starts at
    // column 104 and the third at row 76, both in the padding, so only the first survives, with
    // its coordinates doubled.
    const cv::Mat map = mapWith({128, 96}, {{10, 20, 50, 10}, {104, 0, 20, 60}, {0, 76, 90, 20}});
    const std::vector<VarValue> inputs{map, sourceOf({200, 140}), cv::Mat(96, 128, CV_8UC3)};
    NodeRunner node = dynamicNode(0.5F);
    ASSERT_EQ(node.run(inputs), kSuccess);
    EXPECT_THAT(node.output<IntThreeDimVec>(), ElementsAre(box(20, 40, 119, 59)));
    EXPECT_THAT(node.data.getNames(), ElementsAre("in1", "out"));

    EXPECT_EQ(NodeRunner(kDynamic).run(inputs), failure()) << "no scale was published";
}

TEST(BoxDetection, TheBitmapNodeAnswersInPixelsOfTheMapAndInTheOrderFound) {
    NodeRunner node(kFromBitmap, R"("boxThresh": 0.5, "unclipRatio": 0)");
    // The comparison gives the 8-bit, single-channel image that the node demands.
    const cv::Mat bitmap = mapWith({100, 50}, {{10, 5, 31, 2}, {10, 20, 31, 11}}) > 0;
    ASSERT_EQ(node.run({cv::Mat(100, 300, CV_32FC1, 0.5), bitmap, sourceOf({7, 1})}), kSuccess);
    // The map is three times as wide and twice as high as the bitmap, so column 10 becomes 30 and
    // row 20 becomes 40. The lower region comes first because this node does not sort. The source
    // size of 7 x 1 would show in the result if it were used.
    EXPECT_THAT(node.output<IntThreeDimVec>(), ElementsAre(box(30, 40, 120, 60), box(30, 10, 120, 12)));
    EXPECT_THAT(node.data.getNames(), ElementsAre("in2", "out"));

    // A mean of exactly 0.5 passed above and 0.49 fails here, so boxThresh itself still counts as
    // enough.
    ASSERT_EQ(node.run({cv::Mat(50, 100, CV_32FC1, 0.49), bitmap, sourceOf({7, 1})}), kSuccess);
    EXPECT_THAT(node.output<IntThreeDimVec>(), IsEmpty());

    // The record's size has no say in the polygon, whose bottom edge runs from left to right here.
    ASSERT_EQ(node.run({archMap(), cv::Mat(archMap() > 0), sourceOf({0, 1})}), kSuccess);
    const std::vector<IntVec> arch = node.output<IntThreeDimVec>().at(0);
    ASSERT_THAT(arch, SizeIs(22));
    // Point 11 + k lies below point k here, unlike in the polygon of detectBoxes, where it is
    // point 21 - k. Code that reads both outputs has to know which order it was given.
    EXPECT_EQ(arch[12][0], arch[1][0]);
}

TEST(BoxDetection, BadParametersAreRejected) {
    for (const std::string key :
         {"boxThresh", "scoreThresh", "unclipRatio", "maxCandidates", "minSize", "narrowSize", "usePoly"}) {
        const std::string params = '"' + key + R"(": "text")";
        EXPECT_EQ(initMessage(kFixed, params), "OcrBoxDetectPost node get " + key + " failed!");
        EXPECT_EQ(initMessage(kDynamic, params), "OcrBoxDetectDynamicPostNode node get " + key + " failed!");
    }
    EXPECT_THAT(initMessage(kDynamic, R"("runtimeResizescale": 1)"), HasSubstr("get resize runtimescale failed!"));
    // Here unclipRatio is missing, and on the next line it is present with the wrong type; the two
    // are reported differently.
    EXPECT_THAT(initMessage(kFromBitmap, R"("boxThresh": 1)"), HasSubstr("init param failed!!"));
    EXPECT_THAT(initMessage(kFromBitmap, R"("boxThresh": 1, "unclipRatio": [])"), HasSubstr("get unclipRatio"));
}

TEST(BoxDetection, BadInputFailsInsteadOfLookingLikeABlankPage) {
    const cv::Mat map = archMap();
    const cv::Mat bitmap = map > 0;
    // The side of 960 matters: it lets the sizes pass the padding checks of both nodes, so that
    // the run gets as far as OpenCV.
    const cv::Mat integers = cv::Mat::zeros(960, 960, CV_32SC1); // cannot be resized
    const InputData source = sourceOf(map.size());
    // The runner is taken by value, so no case sees data that another has left behind.
    const auto expectFailure = [](NodeRunner node, const std::vector<VarValue>& inputs, const char* text) {
        const Outcome outcome = node.run(inputs);
        EXPECT_EQ(outcome.status, StatusCode_Failed) << text;
        EXPECT_THAT(outcome.message, HasSubstr(text));
        // A failed run must leave no output, or a later node could read it as a page without text.
        EXPECT_FALSE(node.holds("out")) << text;
    };

    expectFailure(NodeRunner(kFixed), {map, map}, "pop input data failed!");
    expectFailure(NodeRunner(kFixed), {map, intRecord({1})}, "the source record is no image");
    expectFailure(NodeRunner(kFixed), {map, source}, "the padding does not fit the map");
    expectFailure(NodeRunner(kFixed), {integers, source}, "OcrBoxDetectPostNode node has exception: OpenCV");

    expectFailure(dynamicNode(1), {map, source}, "pop restore mat data failed!");
    // At scale 2 the source would need 800 x 300 pixels, more than the 400 x 150 there are.
    expectFailure(dynamicNode(2), {map, source, map}, "get padding size error");
    expectFailure(dynamicNode(1), {map, source, map.rowRange(0, 100)}, "the padding does not fit the map");
    expectFailure(dynamicNode(NAN), {map, source, map}, "the padding does not fit the map");
    expectFailure(dynamicNode(1e-30F), {map, source, cv::Mat()}, "the scale is out of range");
    expectFailure(dynamicNode(2), {integers, source, integers}, "DynamicPostNode node has exception: OpenCV");
    expectFailure(dynamicNode(1, R"("unclipRatio": 1e18)"), {map, source, map}, "unclipRatio is out of range");

    const auto bitmapNode = [] { return NodeRunner(kFromBitmap, R"("boxThresh": 0.5, "unclipRatio": 1)"); };
    expectFailure(bitmapNode(), {map, {}, source}, "pop dilated mat data failed!");
    expectFailure(bitmapNode(), {map, bitmap, {}}, "get src image data failed!");
    expectFailure(bitmapNode(), {cv::Mat(), bitmap, source}, "the map or the bitmap is empty");
    expectFailure(bitmapNode(), {map, cv::Mat(cv::Mat_<schar>(bitmap)), source}, "not an 8-bit image of one channel");
    // Five channels keep the data and its size in bytes but make 80 columns of 400, a layout that
    // OpenCV refuses.
    expectFailure(bitmapNode(), {map.reshape(5), bitmap, source}, "BoxesFromBitmap node has exception: OpenCV");
}

} // namespace
} // namespace lumvara::test
