// An object detector from the host's image to its boxes.
#include "tests/support/host_graph.h"
#include "tests/support/model_writer.h"

namespace lumvara::test {
namespace {

/// Gives a row of x1, y1, x2, y2 and score for each 8 x 8 cell of a grey 32 x 32 image. The box reaches 4 pixels beyond
/// its cell, and the score is the cell's brightness.
std::string cellDetector() {
    std::vector<float> anchors;
    for (const float y : {0.0F, 8.0F, 16.0F, 24.0F}) {
        for (const float x : {0.0F, 8.0F, 16.0F, 24.0F})
            anchors.insert(anchors.end(), {x - 4, y - 4, x + 12, y + 12, 0});
    }
    ModelWriter model;
    const auto cells = model.reshape(model.averagePool(model.input({1, 32, 32, 1}), 8, 8, 8), {1, 16, 1});
    const auto scores = model.mul(cells, model.constant({1, 1, 5}, {0, 0, 0, 0, 1}));
    model.output(model.add(scores, model.constant({1, 16, 5}, anchors)));
    return model.bytes();
}

TEST(SuppressionGraph, GivesOneBoxPerObjectInSourcePixels) {
    const TempFolder models;
    models.write("cells.tflite", cellDetector());
    const std::vector<Step> steps{
        {"InputToCVMatNode", "", {"image"}, {"mat"}},
        {"ResizeNode",
         R"("width": 32, "height": 32, "equalProportion": true, "runtimeResizescale": "scale")",
         {"mat"},
         {"mat"}},
        {"ConvertToNode", R"("rtype": 5, "alpha": 0.005, "beta": 0)", {"mat"}, {"mat"}},
        {"CVMatToTensorNode", R"("name": "image", "layout": ["n", "h", "w", "c"])", {"mat"}, {"tensor"}},
        {"InferenceNode", R"("backendType": 0, "modelFileNames": ["cells.tflite"])", {"tensor"}, {"tensors"}},
        {"TensorToFloatTwoDimVecNode",
         R"("rowsIndex": 1, "colsIndex": 2, "index": 3, "needTranspose": true)",
         {"tensors"},
         {"table"}},
        {"TwoDimFloatDataFilterNode", R"("scoreIndex": 4, "threshold": 0.5, "filterMode": 0)", {"table"}, {"table"}},
        {"NMSNode",
         R"("threshold": 0.3, "scoreIndex": 4, "borderIndexs": [0, 1, 2, 3], "runtimeResizescale": "scale")",
         {"table"},
         {"boxes", "copy"}},
        {"CheckVecNotEmptyNode", "", {"copy"}, {"found"}},
    };
    HostGraph graph(graphJson(steps, {"image"}), models.path());
    const auto found = [&](const cv::Mat& image) {
        graph.setImage("image", image);
        EXPECT_EQ(graph.run(), kSuccess);
        bool flag = false;
        EXPECT_EQ(graph->getBoolOutput("found", &flag), StatusCode_Ok);
        return flag;
    };

    // The scale is that of each run's own image.
    for (const int scale : {4, 10}) {
        cv::Mat image = cv::Mat::zeros(32 * scale, 32 * scale, CV_8U);
        const auto cell = [&](int x, int y) {
            return image(cv::Rect(8 * scale * x, 8 * scale * y, 8 * scale, 8 * scale));
        };
        cell(1, 0) = 150;
        cell(2, 0) = 120; // overlaps a better one
        cell(3, 2) = 200;
        cell(0, 3) = 50; // too faint
        EXPECT_TRUE(found(image));
        const auto s = static_cast<float>(scale);
        const std::vector<float> table{2, 5,     20 * s, 12 * s, 36 * s, 28 * s, 1,
                                       5, 4 * s, -4 * s, 20 * s, 12 * s, 0.75F};
        EXPECT_THAT(graph.floats("boxes"), testing::Pointwise(testing::FloatNear(1e-3F), table));
    }
    EXPECT_FALSE(found(cv::Mat::zeros(64, 64, CV_8U)));
}

} // namespace
} // namespace lumvara::test
