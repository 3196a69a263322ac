// The nodes that rectify, crop, join and rotate.
#include "tests/nodes/image/images.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace lumvara::test {
namespace {

TEST(PerspectiveTransform, RectifiesTheRegionAndPublishesItsMatrix) {
    const cv::Mat image = counting(10, 20, 3);
    NodeRunner node("PerspectiveTransformNode", R"("runtimePerspectiveMatrix": "matrix")");
    ASSERT_EQ(node.run({FloatVec{2, 1, 12, 1, 12, 6, 2, 6, NAN}, asView(image)}), kSuccess);
    EXPECT_TRUE(sameImage(node.output<cv::Mat>(), image(cv::Rect(2, 1, 10, 5))));
    cv::Mat matrix;
    ASSERT_TRUE(node.runParams.getMat("matrix", matrix));
    EXPECT_TRUE(sameImage(matrix, imageOf<double>(3, 1, {1, 0, -2, 0, 1, -1, 0, 0, 1}), 1e-9));

    // The longer edges are 12.2 and 7.6 pixels.
    const std::vector<cv::Point2f> corners = {{3, 1}, {11, 2}, {12, 6}, {0, 8}};
    ASSERT_EQ(node.run({FloatVec(cv::Mat(corners).reshape(1, 1)), image}), kSuccess);
    EXPECT_EQ(node.output<cv::Mat>().size(), cv::Size(12, 7));
    ASSERT_TRUE(node.runParams.getMat("matrix", matrix));
    cv::Mat mapped;
    cv::perspectiveTransform(cv::Mat(corners), mapped, matrix);
    EXPECT_TRUE(sameImage(mapped, imageOf<float>(4, 2, {0, 0, 12, 0, 12, 7, 0, 7}), 1e-4));
}

TEST(PerspectiveTransform, FillsWhatLiesOutsideTheImage) {
    const std::pair<std::string, std::uint8_t> cases[] = {
        {"", 0},
        {R"("scalarArray": [9, 0, 0, 0])", 9},
        {R"("borderType": 1)", 1},
        {R"("borderType": 5, "interpolationFlag": 0)", 0},
    };
    for (const auto& [params, fill] : cases) {
        const FloatVec corners = {-2, 0, 2, 0, 2, 1, -2, 1};
        EXPECT_TRUE(sameImage(resultOf("PerspectiveTransformNode", params, {corners, asView(counting(3, 3))}),
                              imageOf(1, 1, {fill, fill, 1, 2})))
            << params;
    }
}

TEST(PerspectiveTransform, RefusesCornersThatMakeNoImage) {
    const Outcome tooSmall = failure("PerspectiveTransform node width or height is less than 1!");
    const Outcome notFinite = failure("PerspectiveTransform pData is not finite!");
    const std::pair<FloatVec, Outcome> cases[] = {
        {{0, 0, 4, 0, 4, 4, 0}, failure("PerspectiveTransform pData size is less than 8!")},
        {{0, 0, 10, 0, 10, 0.5, 0, 0.5}, tooSmall},
        {{1, 0, 1, 0, 1, 4, 1, 4}, tooSmall},
        {{0, 0, 4, 0, 4, 4, 0, NAN}, notFinite},
        {{-INFINITY, 0, 4, 0, 4, 4, 0, 4}, notFinite},
        {{-3e38F, 0, 3e38F, 0, 4, 4, 0, 4}, kTooLarge},
    };
    for (const auto& [corners, outcome] : cases) {
        NodeRunner node("PerspectiveTransformNode");
        EXPECT_EQ(node.run({corners, counting(4, 4)}), outcome) << testing::PrintToString(corners);
        EXPECT_THAT(node.data.getNames(), testing::IsEmpty());
    }
    NodeRunner reflecting("PerspectiveTransformNode", R"("borderType": 2)");
    EXPECT_EQ(reflecting.run({FloatVec{0, 0, 9000, 0, 9000, 9000, 0, 9000}, counting(2, 2)}),
              failure("PerspectiveTransform node size is too large for a reflecting border!"));
}

TEST(Crop, GivesAViewOfTheRectangle) {
    const cv::Mat image = counting(5, 10);
    const std::pair<std::string, cv::Rect> cases[] = {
        {R"("cropMode": 0, "width": 5, "height": 2)", {3, 1, 5, 2}},
        {R"("cropMode": 0, "width": 10, "height": 5)", {0, 0, 10, 5}},
        {R"("cropMode": 1)", {0, 0, 10, 5}},
        {R"("cropMode": 1, "sideRatio": [0.25, 0, 0.5, 0.25])", {5, 1, 2, 3}},
    };
    for (const auto& [params, rect] : cases) {
        const cv::Mat result = resultOf("CropNode", params, {image});
        EXPECT_EQ(result.size(), rect.size()) << params;
        EXPECT_EQ(result.data, image.ptr(rect.y, rect.x)) << params;
    }
    EXPECT_TRUE(resultOf("CropNode", R"("cropMode": 0, "height": 2)", {image}).empty());
}

TEST(Crop, RefusesARectangleOutsideTheImage) {
    const Outcome outside = failure("CropNode node sideRatio rect is not inside the image!");
    const std::pair<std::string, Outcome> cases[] = {
        {R"("cropMode": 0, "width": 11, "height": 2)", failure()},
        {R"("cropMode": 1, "height": 6)", failure()},
        {R"("cropMode": 0, "height": 2, "sideRatio": [0.5, 0.5, 0, 0])", failure()},
        {R"("cropMode": 1, "sideRatio": [0, 0, 0.3, 0.7])", failure()},
        {R"("cropMode": 2)", failure()},
        {R"("cropMode": 1, "sideRatio": [-0.5, 0, 0, 0])", outside},
        {R"("cropMode": 1, "sideRatio": [0, 0, 0, -0.5])", outside},
        {R"("cropMode": 1, "sideRatio": [0.9, 0.9, 0, 0])", outside},
        {R"("cropMode": 1, "sideRatio": [0, 0, 1e308, -1e308])", outside},
    };
    for (const auto& [params, outcome] : cases)
        EXPECT_EQ(NodeRunner("CropNode", params).run({counting(5, 10)}), outcome) << params;

    NodeRunner keeping("CropNode", R"("cropMode": 0, "width": -2, "height": 2, "needPopData": false)");
    EXPECT_THAT(keeping.run({counting(5, 10)}), failsWith(kOpenCvError));
    EXPECT_TRUE(keeping.holds("in0"));
    EXPECT_EQ(keeping.run({{}}), failure("CropNode node get input data failed!"));
}

TEST(Concat, JoinsItsInputsInOrder) {
    const cv::Mat first = asView(counting(2, 2));
    EXPECT_TRUE(sameImage(resultOf("ConcatNode", R"("concatMode": 0)", {first, imageOf(1, 1, {8, 9})}),
                          imageOf(3, 1, {1, 2, 3, 4, 8, 9})));
    EXPECT_TRUE(sameImage(resultOf("ConcatNode", R"("concatMode": 1)", {first, imageOf(2, 1, {8, 9})}),
                          imageOf(2, 1, {1, 2, 8, 3, 4, 9})));
    EXPECT_TRUE(resultOf("ConcatNode", R"("concatMode": 0)", {}).empty());
    EXPECT_EQ(NodeRunner("ConcatNode", R"("concatMode": 2)").run({first}), failure());

    NodeRunner node("ConcatNode", R"("concatMode": 0)");
    EXPECT_THAT(node.run({first, counting(2, 3)}), failsWith(kOpenCvError));
    EXPECT_EQ(node.run({first, 1.F, first}), failure("ConcatNode pop input data failed![in1]"));
    EXPECT_THAT(node.data.getNames(), testing::ElementsAre("in1", "in2"));
}

const std::string kCounterClockwise = R"("isClockWise": false)";

TEST(RotateMat, TurnsOntoACanvasThatHoldsTheWholeImage) {
    cv::Mat marked = blank({100, 50});
    marked(cv::Rect(0, 0, 10, 10)) = 200;
    const cv::Mat clockwise = resultOf("RotateMatNode", "", {90.F, asView(marked)});
    ASSERT_EQ(clockwise.size(), cv::Size(51, 100));
    EXPECT_EQ(clockwise.at<std::uint8_t>(5, 45), 200);
    EXPECT_EQ(resultOf("RotateMatNode", kCounterClockwise, {90.F, marked}).at<std::uint8_t>(95, 5), 200);

    const cv::Mat diamond = resultOf("RotateMatNode", "", {45.F, asView(cv::Mat(100, 100, CV_8U, 200))});
    ASSERT_EQ(diamond.size(), cv::Size(142, 142));
    EXPECT_EQ(diamond.at<std::uint8_t>(34, 34), 0);
    EXPECT_EQ(diamond.at<std::uint8_t>(37, 37), 200);

    const cv::Mat image = counting(3, 5, 3);
    EXPECT_EQ(resultOf("RotateMatNode", "", {0.F, image}).data, image.data);
    EXPECT_TRUE(sameImage(image, counting(3, 5, 3)));
}

TEST(Rotation, FoldsTheAngleAndHonoursTheStride) {
    // Seven columns and five rows turn about the pixel (3, 2).
    const cv::Mat image = counting(5, 7, 3);
    const InputData record = imageRecord(asView(image));
    const auto turned = [&](double degrees, cv::Size canvas) {
        cv::Mat_<double> matrix = cv::getRotationMatrix2D(cv::Point2f(3, 2), degrees, 1);
        matrix(0, 2) += (canvas.width - image.cols) * 0.5;
        matrix(1, 2) += (canvas.height - image.rows) * 0.5;
        cv::Mat result;
        cv::warpAffine(image, result, matrix, canvas);
        return result;
    };
    // The sine of a half or a full turn is not quite 0 either, and adds a row and a column.
    const struct {
        float angle, turn;
        cv::Size canvas;
    } cases[] = {
        {0, 0, {7, 5}},    {-130, -130, {9, 9}}, {90, 90, {5, 7}},   {100, -80, {7, 8}}, {180, 180, {8, 6}},
        {200, 20, {9, 8}}, {270, 270, {6, 8}},   {300, -60, {8, 9}}, {360, 360, {8, 6}}, {400, 400, {9, 9}},
    };
    for (const auto& [angle, turn, canvas] : cases) {
        NodeRunner node("RotationNode");
        ASSERT_EQ(node.run({angle, record}), kSuccess);
        const auto result = node.output<cv::Mat>();
        EXPECT_TRUE(sameImage(result, turned(turn, canvas))) << angle;
        EXPECT_NE(result.data, record.pData.data());
        EXPECT_THAT(node.data.getNames(), testing::ElementsAre("in1", "out"));
    }

    // A quarter turn moves whole pixels.
    cv::Mat quarter;
    cv::rotate(image, quarter, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(sameImage(resultOf("RotationNode", "", {90.F, record}), quarter));
}

TEST(Rotation, RefusesBadAnglesAndImages) {
    const cv::Mat image = counting(2, 2);
    NodeRunner rotateMat("RotateMatNode");
    EXPECT_EQ(rotateMat.run({NAN, image}), failure("RotateMat node angle is not finite!"));
    EXPECT_EQ(rotateMat.run({1.F, cv::Mat()}), failure("RotateMat node pop input data failed!"));
    EXPECT_EQ(rotateMat.run({1.F, cv::Mat(std::vector{2, 2, 2}, CV_8U)}),
              failure("RotateMat node src image height or width error!"));
    EXPECT_EQ(rotateMat.run({45.F, blank({100000, 1})}), kTooLarge);

    InputData released = imageRecord(image);
    released.pData.reset();
    NodeRunner rotation("RotationNode");
    EXPECT_EQ(rotation.run({INFINITY, imageRecord(image)}), failure("Rotation node angle is not finite!"));
    EXPECT_EQ(rotation.run({1.F, image}), failure("Rotation node get src image data failed!"));
    EXPECT_EQ(rotation.run({1.F, textRecord(u"a")}), failure("Rotation node src image height or width error!"));
    EXPECT_EQ(rotation.run({1.F, released}), failure("Rotation node src image data is not an 8-bit image!"));
}

} // namespace
} // namespace lumvara::test
