// The example's graph files and its demonstration model, through the built library.
#include "examples/sample/sample.h"
#include "tests/support/host_graph.h"

#include <opencv2/imgproc.hpp>

namespace lumvara::test {
namespace {

using Points = std::vector<cv::Point>;

// Writes the demonstration detector into a temporary folder before a test body runs, since the
// graphs look up their model files there. The folder belongs to the fixture and so outlives the
// graphs, which are local to the tests.
class DetectionGraph : public testing::Test {
protected:
    DetectionGraph() { m_models.write(sample::kDetectorFile, sample::demonstrationDetector()); }

    HostGraph graphOf(const std::string& json) const { return HostGraph(json, m_models.path()); }
    // EXAMPLE_GRAPHS has to be a string literal, because it is joined to the slash at compile
    // time.
    HostGraph example(const std::string& file) const { return graphOf(contentOf(EXAMPLE_GRAPHS "/" + file)); }

private:
    TempFolder m_models;
};

// The graph is handed in and can be run again, so one graph may see pages of different sizes in
// turn.
std::vector<Points> detect(HostGraph& graph, const cv::Mat& page) {
    graph.setImage("image", page);
    EXPECT_EQ(graph.run(), kSuccess);
    return graph.outlines("outlines");
}

/// The share of the marked pixels that lie inside the outline.
double enclosed(const cv::Mat& marks, const Points& outline) {
    cv::Mat inside = cv::Mat::zeros(marks.size(), CV_8UC1);
    cv::fillPoly(inside, outline, 255);
    // The marks must be an 8-bit mask of 0 and 255, as a comparison gives, for the bitwise "and"
    // to keep them. At least one must be set, or the division is 0 / 0. Pixels on the outline
    // count as inside, because fillPoly draws the border too.
    return cv::countNonZero(marks & inside) / static_cast<double>(cv::countNonZero(marks));
}

/// By how many rows the middle of the ink wanders, from one eighth of the image to another.
double wander(const cv::Mat& image) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
    std::vector<double> middles;
    for (int i = 0; i < 8; ++i) {
        // Ink is whatever is darker than 128, and m01 / m00 is its mean row. An eighth without ink
        // would give 0 / 0, so the text has to run across the whole width. Multiplying before
        // dividing makes the last eighth end exactly at the last column.
        const cv::Moments ink = cv::moments(grey.colRange(i * grey.cols / 8, (i + 1) * grey.cols / 8) < 128);
        middles.push_back(ink.m01 / ink.m00);
    }
    return std::ranges::max(middles) - std::ranges::min(middles);
}

TEST_F(DetectionGraph, OutlinesEncloseTheirLinesAtEverySizeOfPage) {
    const std::vector<sample::TextLine> lines = sample::sampleLines();
    const cv::Mat page = sample::drawPage(lines);
    std::vector<cv::Mat> inks;
    std::ranges::transform(lines, std::back_inserter(inks), sample::inkOf);

    HostGraph fixed = example("detect_lines_960.json");
    HostGraph dynamic = example("detect_lines.json");

    // Each is a zoom, and rows added below: the page as it is, and a larger one that is taller than wide.
    for (const std::pair<double, int>& shape : {std::pair(1.0, 0), std::pair(1.2, 300)}) {
        // The page and the ink masks go through the same steps, so that a mask still covers its
        // line after the zoom. The added rows repeat the last one and thus bring no new edge onto
        // the page.
        const auto reshaped = [&](const cv::Mat& image) {
            cv::Mat result;
            cv::resize(image, result, {}, shape.first, shape.first);
            cv::copyMakeBorder(result, result, 0, shape.second, 0, 0, cv::BORDER_REPLICATE);
            return result;
        };
        // Both graphs are kept across the shapes, so the second round also shows that nothing of
        // the first page's size sticks.
        for (HostGraph* graph : {&fixed, &dynamic}) {
            SCOPED_TRACE(testing::Message() << (graph == &fixed ? "fixed" : "dynamic") << " at " << shape.first);
            const std::vector<Points> outlines = detect(*graph, reshaped(page));
            ASSERT_EQ(outlines.size(), lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                SCOPED_TRACE(lines[i].text);
                // The outlines are matched to the lines by index, so they must come out in the
                // order in which sampleLines() lists them. A bent line has to give a polygon and a
                // straight one a quadrilateral.
                EXPECT_EQ(outlines[i].size(), lines[i].bend != 0 ? 22 : 4);
                // Zooming blends the mask's edges into greys, so it is cut at half again.
                EXPECT_GT(enclosed(reshaped(inks[i]) > 127, outlines[i]), 0.999);
                // The neighbour's ink, with the last line paired to the first, must not have a
                // single pixel inside; otherwise one huge outline would pass the check above.
                EXPECT_EQ(enclosed(reshaped(inks[(i + 1) % inks.size()]) > 127, outlines[i]), 0);
            }
        }
    }
    EXPECT_THAT(detect(dynamic, sample::drawPage({})), testing::IsEmpty());
}

TEST_F(DetectionGraph, TheTiltOfAPageIsPositiveWhenClockwise) {
    // The model's map is used twice: as floats to score the boxes, and as bytes cut at 127 of 255,
    // about one half, then dilated, to find them. The two factors undo each other's range:
    // 0.00392157 is 1 / 255, and 255 brings the map back to bytes.
    HostGraph graph = graphOf(graphJson({
        {"InputToCVMatNode", "", {"image"}, {"page"}},
        {"ConvertToNode", R"("rtype": 5, "alpha": 0.00392157, "beta": 0)", {"page"}, {"floats"}},
        {"CVMatToTensorNode", R"("name": "page", "layout": ["n", "h", "w", "c"])", {"floats"}, {"tensor"}},
        {"InferenceNode", R"("backendType": 0, "modelFileNames": ["text_detector.tflite"])", {"tensor"}, {"results"}},
        {"TensorToCVMatNode",
         R"("tensorIndex": 0, "widthIndex": 1, "heightIndex": 2, "channelIndex": 3)",
         {"results"},
         {"map", "copy"}},
        {"ConvertToNode", R"("rtype": 0, "alpha": 255, "beta": 0)", {"copy"}, {"bytes"}},
        {"ThresholdNode", R"("thresh": 127, "maxValue": 255)", {"bytes"}, {"binary"}},
        {"DilateNode", R"("shapeType": 0, "kWidth": 3, "kHeight": 3)", {"binary"}, {"bitmap"}},
        {"BoxesFromBitmapNode", R"("boxThresh": 0.5, "unclipRatio": 1)", {"map", "bitmap", "image"}, {"outlines"}},
        {"GetAnglesFromRectsNode", "", {"outlines"}, {"angles"}},
        {"FindMostRepresentativeAngleNode", "", {"angles"}, {"tilt"}},
    }));
    for (const double tilt : {0, 5, -5, 12}) {
        std::vector<sample::TextLine> lines;
        // Three lines share the tilt, as the last node picks one angle to stand for the whole
        // page.
        for (const double y : {250, 350, 450})
            lines.push_back({.text = "the words that make a line of their own", .centre = {440, y}, .tilt = tilt});
        graph.setImage("image", sample::drawPage(lines));
        ASSERT_EQ(graph.run(), kSuccess);
        EXPECT_NEAR(graph.number("tilt"), tilt, 1);
    }
}

TEST_F(DetectionGraph, TiltedAndCurvedLinesComeOutStraight) {
    const cv::Mat page = sample::drawPage(sample::sampleLines());
    HostGraph detector = example("detect_lines.json");
    HostGraph straightener = example("straighten_line.json");
    straightener.setImage("image", page);

    // Counts the lines that are visibly bent or tilted on the page itself. Without it the test
    // would also pass on a page whose lines were level from the start.
    int crooked = 0;
    for (const Points& outline : detect(detector, page)) {
        // The record is flat: the number of points, then 2, x, y for each, so a quadrilateral
        // takes 1 + 4 * 3 = 13 words.
        std::vector<int> words{static_cast<int>(outline.size())};
        for (const cv::Point& point : outline)
            words.insert(words.end(), {2, point.x, point.y});
        straightener.setInts("outline", words);
        ASSERT_EQ(straightener.run(), kSuccess);

        const cv::Mat line = straightener.image("line");
        const cv::Rect bounds = cv::boundingRect(outline);
        EXPECT_NEAR(line.cols, bounds.width, 5);
        // The limit of 6 rows lies far below the 25 that mark a line as crooked, so a line that is
        // merely cut out and not straightened fails.
        EXPECT_LT(wander(line), 6) << "the line at row " << bounds.y;
        crooked += wander(page(bounds)) > 25;
    }
    EXPECT_EQ(crooked, 4);
}

} // namespace
} // namespace lumvara::test
