// The nodes that resize and pad.
#include "tests/nodes/image/images.h"

namespace lumvara::test {
namespace {

// Checks the sizes, scale factors, pixels and errors of the resizing and padding nodes. Small
// helpers assemble the parameter text: a target box, then whether proportions are kept or where
// the border goes. Most tables run against several sibling nodes, so that behaviour they share and
// the points where they differ stand side by side. Requests too large to carry out must come back
// as a status with a message. Sizes are written as width, then height.
std::string box(int width, int height) {
    return R"("width": )" + std::to_string(width) + R"(, "height": )" + std::to_string(height);
}

std::string stretch(int width, int height) {
    return box(width, height) + R"(, "equalProportion": false)";
}

// Mode 1 fixes the height, mode 2 fixes the width and mode 0 picks between them. Another number,
// such as 7, stretches to the box as if proportions were not asked for.
std::string fit(int width, int height, int mode) {
    return box(width, height) + R"(, "equalProportion": true, "equalProportionScaleMode": )" + std::to_string(mode);
}

TEST(Resize, ChoosesTheSizeAndPublishesTheFactor) {
    const std::string ignoreSmall = R"(, "isIgnoreSmallImg": true)";
    const std::string limit = R"(, "scaleLimitSize": 100)";
    // Computed sides are cut, not rounded: 32 / 50 as a float lies just under 0.64, so a width of
    // 100 becomes 63. Mode 0 takes the smaller factor, 640 / 1280 = 0.5, unless
    // `isUseMaxSideScale` is false; then 640 / 720 gives 1137 x 640. With `isIgnoreSmallImg`, an
    // image that fits the box keeps its size.
    const struct {
        std::string params;
        cv::Size source, target;
        float scale;
        // The size from `ResizeLimitSizeNode`, which a row gives only where the limit bites. It
        // has to follow `target`, whose value it copies by default. The limit cuts the free side
        // in modes 1 and 2 but not in mode 0, where 400 x 200 stays.
        cv::Size limited = target;
    } cases[] = {
        {stretch(300, 200), {7, 9}, {300, 200}, 1},
        {stretch(0, 0) + R"(, "scaleFx": 0.5, "scaleFy": 0.25)", {40, 40}, {20, 10}, 1},
        {fit(30, 20, 7), {7, 9}, {30, 20}, 1},
        {fit(0, 32, 1), {100, 50}, {63, 32}, 0.64F},
        {fit(48, 0, 2), {100, 300}, {48, 143}, 0.48F},
        {fit(640, 640, 0), {1280, 720}, {640, 360}, 0.5F},
        {fit(640, 640, 0) + R"(, "isUseMaxSideScale": false)", {1280, 720}, {1137, 640}, 640.F / 720},
        {fit(64, 32, 0), {100, 50}, {63, 32}, 0.64F}, // a tie goes to the height
        {fit(640, 640, 0) + ignoreSmall, {600, 640}, {600, 640}, 1},
        {fit(640, 640, 0) + ignoreSmall, {641, 100}, {640, 99}, 640.F / 641},
        {fit(0, 32, 1) + limit, {1000, 64}, {500, 32}, 0.5F, {100, 32}},
        {fit(32, 0, 2) + limit, {32, 1000}, {32, 1000}, 1, {32, 100}},
        {fit(32, 0, 2) + limit, {32, 50}, {32, 50}, 1},
        {fit(400, 400, 0) + limit, {200, 100}, {400, 200}, 2},
    };
    for (const auto& [params, source, target, scale, limited] : cases) {
        for (const auto& [type, size] : {std::pair("ResizeNode", target), {"ResizeLimitSizeNode", limited}}) {
            SCOPED_TRACE(type + (" with " + params));
            NodeRunner node(type, params + R"(, "runtimeResizescale": "scale")");
            ASSERT_EQ(node.run({blank(source)}), kSuccess);
            EXPECT_EQ(node.output<cv::Mat>().size(), size);
            float published = 0;
            EXPECT_TRUE(node.runParams.popFloat("scale", published));
            // Both nodes publish the same factor: cutting 500 to 100 leaves it at 0.5. Exact
            // comparison works because the expected values are single-precision floats as well.
            EXPECT_EQ(published, scale);
        }
    }
}

TEST(Resize, InterpolatesLinearlyUnlessToldOtherwise) {
    const cv::Mat view = asView(imageOf(1, 1, {0, 100}));
    NodeRunner node("ResizeNode", stretch(4, 1));
    ASSERT_EQ(node.run({view}), kSuccess);
    // Pixel centres are aligned, so the four samples fall at -0.25, 0.25, 0.75 and 1.25 between
    // the two pixels. The outer ones are held at the edge and must not mix in the 255 around the
    // view.
    EXPECT_TRUE(sameImage(node.output<cv::Mat>(), imageOf(1, 1, {0, 25, 75, 100})));
    // Without a name for it, no factor is published.
    EXPECT_THAT(node.runParams.getNames(), testing::IsEmpty());
    EXPECT_TRUE(sameImage(resultOf("ResizeNode", stretch(4, 1) + R"(, "interpolationFlag": 0)", {view}),
                          imageOf(1, 1, {0, 0, 100, 100})));
}

TEST(Resize, RefusesSizesThatCannotBeMade) {
    const std::string tooLarge = "Resize node has exception: image size is too large";
    // A side may also shrink to nothing: fitting 100 x 2 to a width of 4 gives a height of 0.08,
    // cut to 0. In the other direction, fitting 1 x 100 to a width of INT_MAX would need a height
    // beyond the range of int. In the last row it is the source, 40000 wide, that is too large for
    // this interpolation; the target is only 8 x 1.
    const std::tuple<std::string, cv::Size, std::string> cases[] = {
        {stretch(4, 4), {0, 3}, "Resize node pop input data failed!"},
        {fit(0, 4, 2), {4, 4}, "Resize node EqualProportionScale_FixWidth m_resizeWidth <= 0!"},
        {fit(4, -1, 1), {4, 4}, "Resize node EqualProportionScale_FixHeight m_resizeHeight <= 0!"},
        {fit(4, 0, 0), {4, 4}, "Resize node EqualProportionScale_Auto m_resizeWidth or m_resizeHeight <= 0!"},
        {fit(4, 0, 2), {100, 2}, "Resize node Mat data row Less than or equal to 0!"},
        {fit(0, 4, 1), {2, 100}, "Resize node Mat data cols Less than or equal to 0!"},
        {fit(4, 4, 0), {2, 100}, "Resize node Mat data row or cols Less than or equal to 0!"},
        {stretch(4, 0), {4, 4}, "Resize node has exception: OpenCV"},
        {stretch(8, 8) + R"(, "interpolationFlag": 99)", {4, 4}, "Resize node has exception: OpenCV"},
        {stretch(INT_MAX, 1), {4, 4}, tooLarge},
        {fit(INT_MAX, 0, 2), {1, 100}, tooLarge},
        {stretch(0, 0) + R"(, "scaleFx": 1e300, "scaleFy": 1)", {4, 4}, tooLarge},
        {stretch(8, 1) + R"(, "interpolationFlag": 6)", {40000, 1}, tooLarge},
    };
    for (const auto& [params, source, message] : cases)
        EXPECT_THAT(NodeRunner("ResizeNode", params).run({blank(source)}), failsWith(message)) << params;
    EXPECT_THAT(NodeRunner("ResizeLimitSizeNode", stretch(4, 0)).run({blank({4, 4})}),
                failsWith("ResizeLimitSizeNode node has exception: OpenCV"));
}

// Placement 0 centres the image, 1 puts the border to the right and below, 2 puts it on the left,
// and 3 adds none.
std::string border(int placement, int type = cv::BORDER_CONSTANT) {
    return R"(, "makeBorderType": )" + std::to_string(placement) + R"(, "borderType": )" + std::to_string(type);
}

/// Each of the three nodes, set to pad a small image to 4 x 4.
const std::pair<std::string, std::string> kPaddingNodes[] = {
    {"PaddingNode", box(4, 4)},
    {"PaddingFilterMinNode", box(4, 4)},
    {"PaddingFixedMultipleNode", R"("fixedMultiple": 4)"},
};

TEST(Padding, PlacesTheBorderAndIgnoresWhatSurroundsAView) {
    // When centring, the odd pixel goes right or below: with one spare column and three spare
    // rows, there are 0 left, 1 right, 1 above and 2 below. In the second case only the first
    // scalar reaches a one-channel image.
    const std::pair<std::string, cv::Mat> cases[] = {
        {border(0), imageOf(4, 1, {0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {border(1) + R"(, "scalarArray": [9, "x", 0, 0, 0])",
         imageOf(4, 1, {1, 2, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})},
        {border(2, cv::BORDER_REPLICATE), imageOf(4, 1, {1, 1, 2, 3, 1, 1, 2, 3, 1, 1, 2, 3, 1, 1, 2, 3})},
        {border(3), counting(1, 3)},
    };
    for (const auto& [type, target] : kPaddingNodes) {
        for (const auto& [params, expected] : cases)
            EXPECT_TRUE(sameImage(resultOf(type, target + params, {asView(counting(1, 3))}), expected))
                << type << params;
        const cv::Mat full = counting(4, 4);
        // An image that already has the target size comes back in its own memory, not as a copy.
        EXPECT_EQ(resultOf(type, target + border(0), {full}).data, full.data) << type;
        EXPECT_THAT(NodeRunner(type, target + border(0, 99)).run({counting(2, 2)}), failsWith(kOpenCvError)) << type;
    }
    // Each side grows to the next multiple: 101 becomes 4 x 32 = 128, while 64 already is one and
    // stays.
    EXPECT_EQ(resultOf("PaddingFixedMultipleNode", R"("fixedMultiple": 32)" + border(0), {blank({101, 64})}).size(),
              cv::Size(128, 64));
}

TEST(Padding, OnlyADynamicSideMayExceedTheTarget) {
    const Outcome doesNotFit{StatusCode_InvalidInput, "Padding node input size param error!"};
    // The box is 4 x 4. An image that passes keeps its size, so 5 x 1 is not padded to a height of
    // 4 either. With a dynamic width, 5 x 5 passes although its height exceeds the box too, but 1
    // x 5 does not.
    const std::tuple<std::string, cv::Size, bool> cases[] = {
        {"isDynamicWidth", {5, 1}, true},  {"isDynamicWidth", {5, 5}, true},   {"isDynamicWidth", {1, 5}, false},
        {"isDynamicHeight", {1, 5}, true}, {"isDynamicHeight", {5, 1}, false},
    };
    for (const auto& [key, size, passes] : cases) {
        const std::string params = box(4, 4) + border(0) + ", \"" + key + "\": true";
        // `PaddingNode` does not heed the dynamic keys and refuses every one of these sizes.
        EXPECT_EQ(NodeRunner("PaddingNode", params).run({blank(size)}), doesNotFit);
        if (passes)
            EXPECT_EQ(resultOf("PaddingFilterMinNode", params, {blank(size)}).size(), size);
        else
            EXPECT_EQ(NodeRunner("PaddingFilterMinNode", params).run({blank(size)}), doesNotFit);
    }
}

TEST(Padding, RefusesWhatOpenCvWouldNotSurvive) {
    // These types build the border from the image's own pixels, and an empty image has none. A
    // constant border needs none, so below it yields a plain 4 x 4 image.
    for (const int type : {cv::BORDER_REPLICATE, cv::BORDER_REFLECT, cv::BORDER_WRAP, cv::BORDER_REFLECT_101}) {
        EXPECT_THAT(NodeRunner("PaddingNode", box(4, 4) + border(0, type)).run({cv::Mat()}),
                    failsWith("exception caught: an empty image"));
    }
    EXPECT_TRUE(sameImage(resultOf("PaddingNode", box(4, 4) + border(0), {cv::Mat()}), blank({4, 4})));
    EXPECT_EQ(NodeRunner("PaddingNode", box(INT_MAX, 2) + border(0)).run({counting(2, 2)}), kTooLarge);
    EXPECT_THAT(NodeRunner("PaddingNode", box(10000000, 2) + border(0, cv::BORDER_REFLECT)).run({counting(2, 2)}),
                failsWith("exception caught: padding is too large"));

    // The lowest int, whose negation does not fit an int. The node accepts it as a parameter, so
    // both runs below must end in a status: OpenCV's error for an image with pixels, and invalid
    // input for an empty one.
    NodeRunner negative("PaddingFixedMultipleNode", R"("fixedMultiple": -2147483648)" + border(0));
    EXPECT_THAT(negative.run({counting(2, 2)}), failsWith(kOpenCvError));
    EXPECT_EQ(negative.run({cv::Mat()}),
              (Outcome{StatusCode_InvalidInput, "PaddingDynamicDataNode node input size param error ,is 0!"}));
}

} // namespace
} // namespace lumvara::test
