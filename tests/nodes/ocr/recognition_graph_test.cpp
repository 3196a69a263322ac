// Text recognition from the host's page to its text, in a script that needs no training: the letters r, g and b are
// blocks of that colour, one to a square cell, above a white underline.
#include "tests/support/host_graph.h"
#include "tests/support/model_writer.h"

#include <opencv2/imgproc.hpp>

namespace lumvara::test {
namespace {

// The line's sides are odd, so that its half turn is about a centre that is rounded down.
constexpr int kCell = 15;
constexpr int kUnderlineRow = 12;
constexpr std::string_view kLetters = "rgb";
constexpr std::string_view kCells = "rg_gbb_";
constexpr std::u16string_view kText = u"rggb";
constexpr int kLineWidth = kCell * static_cast<int>(kCells.size());

// The recogniser reads a line 20 rows high and 200 columns wide, in steps of 2 columns: fine enough that its runs
// follow the letters as it sees them.
constexpr int kModelHeight = 20;
constexpr int kModelWidth = 200;
constexpr int kStepWidth = 2;
constexpr int kSteps = kModelWidth / kStepWidth;

/// Gives class scores for each step, in the shape given: 0 is the blank, 1 to 3 are the letters. The weights are large,
/// so that a step that is mostly letter scores nearly 1 for it.
std::string recogniser(int classes, const ModelWriter::Shape& shape) {
    std::vector<float> weights{0, 0, 0, 60, -30, -30, -30, 60, -30, -30, -30, 60};
    std::vector<float> bias{15};
    weights.resize(3 * static_cast<std::size_t>(classes));
    bias.resize(classes);
    ModelWriter model;
    const auto steps = model.averagePool(model.input({1, kModelHeight, kModelWidth, 3}), kModelHeight, kStepWidth,
                                         kStepWidth, ModelWriter::Padding::Valid);
    const auto logits =
        model.fullyConnected(steps, model.constant({classes, 3}, weights), model.constant({classes}, bias));
    model.output(model.reshape(model.softmax(logits), shape));
    return model.bytes();
}

/// Scores upright and upside down by where the underline is.
std::string directionClassifier() {
    std::vector<float> weights(std::size_t{2} * kCell);
    weights[kUnderlineRow] = weights[2 * kCell - 1 - kUnderlineRow] = 10;
    ModelWriter model;
    const auto rows = model.mean(model.input({1, kCell, kLineWidth, 3}), {2, 3});
    model.output(
        model.softmax(model.fullyConnected(rows, model.constant({2, kCell}, weights), model.constant({2}, {0, 0}))));
    return model.bytes();
}

cv::Mat drawnLine() {
    cv::Mat line = cv::Mat::zeros(kCell, kLineWidth, CV_8UC3);
    line.rowRange(kUnderlineRow - 1, kUnderlineRow + 2) = cv::Scalar::all(255);
    for (int cell = 0; cell < std::ssize(kCells); ++cell) {
        if (const auto channel = kLetters.find(kCells[cell]); channel != std::string_view::npos) {
            cv::Scalar colour;
            colour[static_cast<int>(channel)] = 255;
            line(cv::Rect(cell * kCell, 2, kCell, 8)) = colour;
        }
    }
    return line;
}

/// The steps that fit "line" to the recogniser, keeping its proportions, and run it, giving "scores".
void appendRecogniser(std::vector<Step>& steps) {
    steps.insert(
        steps.end(),
        {
            {"ResizeNode", R"("width": 200, "height": 20, "equalProportion": true)", {"line"}, {"line"}},
            {"PaddingNode", R"("width": 200, "height": 20, "borderType": 0, "makeBorderType": 1)", {"line"}, {"line"}},
            {"CVMatToTensorNode", R"("name": "line", "layout": ["n", "h", "w", "c"])", {"line"}, {"tensor"}},
            {"InferenceNode", R"("backendType": 0, "modelFileNames": ["recogniser.tflite"])", {"tensor"}, {"scores"}},
        });
}

const Step kImageToMat{"InputToCVMatNode", "", {"image"}, {"line"}};
const Step kToFloats{"ConvertToNode", R"("rtype": 5, "alpha": 0.00392, "beta": 0)", {"line"}, {"line"}};

TEST(RecognitionGraph, ReadsALineWithTheFixedVocabulary) {
    const TempFolder models;
    models.write("recogniser.tflite", recogniser(8000, {1, kSteps, 1, 8000}));
    models.write("char_7999.txt", "r\ng\nb\n" + std::string(7996, '\n'));
    std::vector<Step> steps{kImageToMat, kToFloats};
    appendRecogniser(steps);
    steps.push_back({"OCRRecognizePostNode", "", {"scores"}, {"text"}});
    HostGraph graph(graphJson(steps, {"image"}), models.path());

    const std::pair<cv::Mat, std::u16string_view> cases[] = {
        {drawnLine(), kText},
        {drawnLine().colRange(kCell, 3 * kCell), u"g"},
    };
    for (const auto& [line, text] : cases) {
        graph.setImage("image", line);
        ASSERT_EQ(graph.run(), kSuccess);
        EXPECT_EQ(graph.text("text"), text);
    }
}

TEST(RecognitionGraph, FindsEachCharacterOnATiltedPageEitherWayUp) {
    const TempFolder models;
    models.write("direction.tflite", directionClassifier());
    models.write("recogniser.tflite", recogniser(5, {1, kSteps, 5}));
    models.write("letters.txt", "r\ng\nb\n");
    std::vector<Step> steps{
        kImageToMat,
        kToFloats,
        {"InputToFloatArrayNode", "", {"outline"}, {"quad"}},
        {"PerspectiveTransformNode", R"("runtimePerspectiveMatrix": "matrix")", {"quad", "line"}, {"line", "probe"}},
        {"CVMatToTensorNode", R"("name": "line", "layout": ["n", "h", "w", "c"])", {"probe"}, {"tensor"}},
        {"InferenceNode", R"("backendType": 0, "modelFileNames": ["direction.tflite"])", {"tensor"}, {"direction"}},
        {"OCRDirectRecPostNode", "", {"direction"}, {"turn", "angle"}},
        // The half turn adds a row, which the recogniser reads too: its steps are measured on the turned line.
        {"RotateMatNode", "", {"turn", "line"}, {"line", "turned"}},
    };
    appendRecogniser(steps);
    steps.push_back(
        {"OCRRecWithBoxPostNode",
         R"("charNum": 5, "maxRatio": 10, "vocabularyFileName": "letters.txt", "runtimePerspectiveMatrix": "matrix")",
         {"scores", "turned", "angle"},
         {},
         R"([{"type": "text", "name": ["text"]}, {"type": "twoDimIntArray", "name": ["boxes"]},
                         {"type": "float", "name": ["score"]}])"});
    HostGraph graph(graphJson(steps, {"image", "outline"}), models.path());

    // The slope is 3 in 4, so that the line's corners are whole pixels.
    const cv::Matx23d lineToPage(0.8, -0.6, 50, 0.6, 0.8, 30);
    const auto bandOnPage = [&](double left, double right) {
        std::vector<cv::Point> corners;
        for (const cv::Vec3d& corner : {cv::Vec3d(left, 0, 1), {right, 0, 1}, {right, kCell, 1}, {left, kCell, 1}})
            corners.emplace_back(cv::Point2d(lineToPage * corner));
        return corners;
    };
    std::vector<int> outline{4};
    for (const cv::Point& corner : bandOnPage(0, kLineWidth))
        outline.insert(outline.end(), {2, corner.x, corner.y});

    for (const bool upsideDown : {false, true}) {
        SCOPED_TRACE(upsideDown ? "upside down" : "upright");
        cv::Mat line = drawnLine();
        if (upsideDown)
            cv::rotate(line, line, cv::ROTATE_180);
        cv::Mat page;
        cv::warpAffine(line, page, lineToPage, {200, 160});
        graph.setImage("image", page);
        graph.setInts("outline", outline);
        ASSERT_EQ(graph.run(), kSuccess);

        EXPECT_EQ(graph.text("text"), kText);
        EXPECT_NEAR(graph.number("score"), (1 + 4) / 4.0, 0.02);
        const auto boxes = graph.outlines("boxes");
        ASSERT_THAT(boxes, testing::AllOf(testing::SizeIs(kText.size()), testing::Each(testing::SizeIs(4))));
        const double edges[] = {0, kCell, 2.5 * kCell, 4 * kCell, kLineWidth};
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const auto band = upsideDown ? bandOnPage(kLineWidth - edges[i + 1], kLineWidth - edges[i])
                                         : bandOnPage(edges[i], edges[i + 1]);
            EXPECT_LE(cv::norm(boxes[i], band, cv::NORM_INF), 1) << testing::PrintToString(boxes[i]);
        }
    }
}

} // namespace
} // namespace lumvara::test
