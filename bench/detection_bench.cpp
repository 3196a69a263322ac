// How the time of the example's detection graph divides, and whether extraction grows faster than its work.
#include "bench/compare.h"
#include "examples/sample/sample.h"
#include "framework/node_registry.h"
#include "nodes/ocr/text_box_extractor.h"

#include <json/reader.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>

namespace lumvara::bench {
namespace {

using Nodes = std::vector<std::unique_ptr<Node>>;

void require(bool condition, const std::string& what) {
    if (!condition)
        throw std::runtime_error(what + " failed");
}

// A missing list reads as a null value, over which the loop makes no turn, so a node without
// "input" or "output" gets no names.
std::vector<std::string> strings(const Json::Value& array) {
    std::vector<std::string> result;
    for (const Json::Value& element : array)
        result.push_back(element.asString());
    return result;
}

/// The wired nodes of a graph file, in their order. A graph would run only all of them at once.
Nodes nodesOf(const char* file) {
    Json::Value graph;
    std::ifstream(file) >> graph;
    Nodes nodes;
    // The sequence decides the order of the nodes, and its names are the keys under which both the
    // settings and the wiring of each node are found.
    for (const std::string& name : strings(graph["executor"]["sequence"])) {
        JsonMap config;
        jsonObjectToMap(graph["node"][name], config);
        const auto& node = nodes.emplace_back(createNode(config));
        require(node != nullptr, name);
        const Json::Value& wiring = graph["executor"]["dataStream"][name];
        node->setName(name);
        node->setInputNames(strings(wiring["input"]));
        node->setOutputNames(strings(wiring["output"]));
    }
    return nodes;
}

void divideDetectionTime(const char* title, double zoom) {
    const Nodes nodes = nodesOf(EXAMPLE_GRAPHS "/detect_lines.json");
    // The first inference node splits the list into three parts: those before it, itself, and
    // those after it. The file must have one, since model + 1 is taken below.
    const auto model = std::ranges::find(nodes, NodeType_Inference, &Node::getNodeType);

    cv::Mat page;
    // The empty size makes OpenCV work out the result from the two factors, so a zoom of 2 gives
    // four times the pixels.
    cv::resize(sample::drawPage(sample::sampleLines()), page, {}, zoom, zoom);
    InputData record;
    record.height = page.rows;
    record.width = page.cols;
    record.channel = page.channels();
    record.pData = Buffer::copyOf(page.data, page.total() * page.elemSize());

    // All three parts share these streams: what one part leaves in `data` is the input of the
    // next.
    DataStream data, runParams;
    const auto run = [&](auto first, auto last) {
        for (const auto& node : std::span(first, last)) {
            require(node->beforeRun(&runParams) == StatusCode_Ok && node->forwrad(&data) == StatusCode_Ok
                        && node->afterRun(&runParams) == StatusCode_Ok,
                    node->getName());
        }
    };
    // The image and the model's path are pushed anew in every round, so the pushing counts as time
    // before the model.
    const auto before = [&] {
        data.push("image", record);
        data.push(sample::kDetectorFile, (std::filesystem::path(MODEL_FOLDER) / sample::kDetectorFile).u16string());
        run(nodes.begin(), model);
    };
    // The order matters. With one call per turn, each round runs the three parts as one whole
    // detection, and the model never sees results from a later part. Of the 41 timed samples the
    // median is the 21st.
    const auto seconds =
        timeInTurns({before, [&] { run(model, model + 1); }, [&] { run(model + 1, nodes.end()); }}, 41);
    // This looks at what the last round left in the stream, so that no figures are printed for a
    // detection that missed or merged lines.
    require(data.find<IntThreeDimVec>("outlines")->size() == sample::sampleLines().size(), "finding the lines");

    // The total is the sum of the three medians, not a median of whole runs, so the percentages
    // below add up to 100.
    const double total = seconds[0] + seconds[1] + seconds[2];
    report(title, total * 1e3, "ms");
    report("  before the model", 100 * seconds[0] / total, "%");
    report("  in it", 100 * seconds[1] / total, "%");
    report("  after it", 100 * seconds[2] / total, "%");
}

/// Extracts `side` x `side` equal regions, from a map that is just large enough for them.
std::function<void()> extraction(int side) {
    // The region fills rows 7 to 16 of 24 and columns 10 to 69 of 80. Repeated cells therefore
    // leave 14 rows and 20 columns of zeros between neighbours, which keeps them apart.
    cv::Mat cell = cv::Mat::zeros(24, 80, CV_32FC1);
    cell(cv::Rect(10, 7, 60, 10)) = 0.9;
    // The map is built once, here, and held by the returned function, so only the extraction is
    // timed.
    return [side, map = cv::repeat(cell, side, side)] {
        require(static_cast<int>(TextBoxExtractor::detectBoxes(map, map.size(), {}).size()) == side * side,
                "extraction");
    };
}

void scaleExtraction() {
    // Twice the side means four times the regions and the map area, so growth in step with the
    // work gives a ratio of 4. The goal of 5 leaves a quarter on top.
    const auto seconds = timeInTurns({extraction(10), extraction(20)}, 101);
    report("extracting 100 regions", seconds[0] * 1e3, "ms");
    report("400 regions against 100", seconds[1] / seconds[0], "x", "at most 5");
}

} // namespace
} // namespace lumvara::bench

int main() try {
    lumvara::bench::divideDetectionTime("detection with the demonstration model, sample page", 1);
    lumvara::bench::divideDetectionTime("the same at twice the size, which is scaled down and back", 2);
    lumvara::bench::scaleExtraction();
} catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
}
