// Real models, through the public interface.
#include "tests/support/bare_interpreter.h"
#include "tests/support/host_graph.h"
#include "tests/support/model_writer.h"

namespace lumvara::test {
namespace {

using namespace std::string_view_literals;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using Kernels = BareInterpreter::Kernels;

const std::string kPublishedModel = MODEL_FOLDER "/face_detection_short_range.tflite";

// A power of two, so the scale stays exact both as a float and as the text 0.0078125 in the
// graph's parameters. The exact comparisons with the bare runtime depend on that.
constexpr double kScale = 1.0 / 128;

/// The steps that turn the image input `name` into a float tensor of that name with "Tensor" appended.
void addImageInput(std::vector<Step>& steps, const std::string& name, double scale = 1) {
    const std::string factors = cv::format(R"("rtype": %d, "alpha": %.9g, "beta": 0)", CV_32F, scale);
    // The images of one graph all pass through the name "mat", so a call's three steps must stay
    // together and in this order.
    steps.push_back({"InputToCVMatNode", "", {name}, {"mat"}});
    steps.push_back({"ConvertToNode", factors, {"mat"}, {"mat"}});
    steps.push_back({"CVMatToTensorNode", R"("name": "", "layout": ["n", "h", "w", "c"])", {"mat"}, {name + "Tensor"}});
}

/// The steps that run the file "model", and store its outputs in order as float vectors.
void addInference(std::vector<Step>& steps, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& outputs) {
    steps.push_back({"InferenceNode", R"("backendType": 0, "modelFileNames": ["model"])", inputs, outputs});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Each output name holds the model's whole list of tensors, so the i-th name picks the
        // i-th tensor from its own list. An index of 4 takes in all four dimensions, and so the
        // whole tensor.
        const std::string params = R"("index": 4, "tensorIndex": )" + std::to_string(i);
        steps.push_back({"TensorToFloatVecNode", params, {outputs[i]}, {outputs[i]}});
    }
}

cv::Mat noise(int rows, int cols, int channels) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    cv::randu(image, 0, 256);
    return image;
}

/// The boxes and the scores.
std::pair<std::vector<float>, std::vector<float>> bareOutputs(const cv::Mat& image, Kernels kernels) {
    BareInterpreter bare(kPublishedModel, kernels);
    bare.reshape({1, image.rows, image.cols, 3});
    // The matrix is only a header over the interpreter's input. Its size and type already match
    // the result, so convertTo writes in place; the reshape must come first and the image must
    // have three channels.
    image.convertTo(cv::Mat(image.size(), CV_32FC3, bare.input()), CV_32F, kScale);
    bare.invoke();
    return {bare.output(0), bare.output(1)};
}

class PublishedModel : public testing::Test {
protected:
    HostGraph load(const std::string& marker) {
        folder.write("model", marker + contentOf(kPublishedModel));
        std::vector<Step> steps;
        addImageInput(steps, "image", kScale);
        addInference(steps, {"imageTensor"}, {"boxes", "scores"});
        return HostGraph(graphJson(steps), folder.path());
    }

    /// The two kinds of kernels round differently, so exact equality also shows that the delegate is in use.
    static void expectDelegatedOutputs(HostGraph& graph, const cv::Mat& image) {
        graph.setImage("image", image);
        ASSERT_EQ(graph.run(), kSuccess);
        const auto [boxes, scores] = bareOutputs(image, Kernels::Delegated);
        EXPECT_EQ(graph.floats("boxes"), boxes);
        EXPECT_EQ(graph.floats("scores"), scores);
    }

    // A member of the fixture, so that it outlives the graphs, which are locals of the tests.
    TempFolder folder;
};

TEST_F(PublishedModel, GivesTheOutputsOfTheBareRuntimeWithAndWithoutTheMarker) {
    const cv::Mat image = noise(128, 128, 3);
    for (const char* marker : {"", "VELBRISAMODELS"}) {
        HostGraph graph = load(marker);
        expectDelegatedOutputs(graph, image);
        // No new image is set, so this run has to find the earlier one again. The scores are then
        // held against the plain kernels, which agree only within a tolerance.
        ASSERT_EQ(graph.run(), kSuccess);
        EXPECT_THAT(graph.floats("scores"), Pointwise(FloatNear(0.01F), bareOutputs(image, Kernels::Plain).second));
        EXPECT_EQ(graph.floats("boxes").size(), 896 * 16);
    }
}

TEST_F(PublishedModel, KeepsTheDelegateThroughOtherShapesAndFailedRuns) {
    HostGraph graph = load("");
    expectDelegatedOutputs(graph, noise(128, 128, 3));
    // 64 x 256 x 3 and 128 x 128 x 3 both make 49152 values, so the shape changes here while the
    // size of the data does not.
    expectDelegatedOutputs(graph, noise(64, 256, 3));
    graph.setImage("image", noise(128, 128, 4));
    // Four channels do not suit the model. The exact comparison after this would fail if the
    // refused shape left the node on the plain kernels.
    EXPECT_EQ(graph.run(), failure("fail to allocate tensors !!"));
    expectDelegatedOutputs(graph, noise(128, 128, 3));
}

TEST(InferenceGraph, FeedsTwoInputsByPositionAtAnyShape) {
    ModelWriter model;
    const auto first = model.input({1, 2, 2, 1});
    const auto second = model.input({1, 2, 2, 1});
    model.output(model.sub(first, second));
    model.output(model.mean(second, {1, 2}));
    const TempFolder folder;
    folder.write("model", model.bytes());

    std::vector<Step> steps;
    addImageInput(steps, "a");
    addImageInput(steps, "b");
    // The model's first input gets b and its second gets a, so the outputs are b - a and the mean
    // of a. Swapped inputs would flip the sign.
    addInference(steps, {"bTensor", "aTensor"}, {"difference", "mean"});
    HostGraph graph(graphJson(steps), folder.path());
    // cv::Size is width by height: Size(40, 31) means 31 rows of 40. It comes twice, with a
    // smaller shape between.
    for (const cv::Size size : {cv::Size(2, 2), cv::Size(40, 31), cv::Size(1, 3), cv::Size(40, 31)}) {
        const cv::Mat a = noise(size.height, size.width, 1);
        const cv::Mat b = noise(size.height, size.width, 1);
        graph.setImage("a", a);
        graph.setImage("b", b);
        ASSERT_EQ(graph.run(), kSuccess);

        std::vector<float> difference;
        // Flattened to one row, as a std::vector can hold no matrix of several rows and columns.
        // The CV_32F depth keeps negative results such as 0 - 255 = -255, which 8 bits would clamp
        // to 0.
        cv::subtract(b.reshape(1, 1), a.reshape(1, 1), difference, cv::noArray(), CV_32F);
        EXPECT_EQ(graph.floats("difference"), difference);
        EXPECT_THAT(graph.floats("mean"), ElementsAre(FloatNear(static_cast<float>(cv::mean(a)[0]), 0.01F)));
    }
}

TEST(InferenceGraph, ATextReachesAnIntegerModel) {
    ModelWriter model;
    const auto words = model.input({1, 4}, ModelWriter::Type::Int32);
    model.output(model.mul(words, model.intConstant({4}, {1, 2, 3, 4})));
    const TempFolder folder;
    folder.write("model", model.bytes());
    folder.write("words.json", R"({"good": 10, "morning": 20})");

    // No reader gives integers, so they come back as the pixels of an image.
    const std::vector<Step> steps{
        {"WordToIndexNode", R"("lutFileName": "words.json")", {"text"}, {"x"}},
        {"WordIndexPaddingNode",
         R"("maxLength": 4, "wordIndexPaddingType": 0, "wordIndexPaddingValue": 1)",
         {"x"},
         {"x"}},
        {"Int32VectorToTensorNode", R"("name": "words", "layout": ["n", "c", "h", "w"])", {"x"}, {"x"}},
        {"InferenceNode", R"("backendType": 0, "modelFileNames": ["model"])", {"x"}, {"x"}},
        {"TensorToCVMatNode",
         R"("tensorIndex": 0, "widthIndex": 2, "heightIndex": 3, "channelIndex": 1)",
         {"x"},
         {"x"}},
        {"ConvertToNode", R"("rtype": 0, "alpha": 1, "beta": 0)", {"x"}, {"x"}},
        {"CVMatToInputDataNode", "", {"x"}, {"result"}},
    };
    HostGraph graph(graphJson(steps), folder.path());
    graph.setText("text", u"good\0rainy\0morning\0"sv);
    ASSERT_EQ(graph.run(), kSuccess);
    // "rainy" is not in the table and is skipped, which leaves {10, 20}. Padding in front makes
    // {1, 1, 10, 20}, and the model multiplies by {1, 2, 3, 4}. The products stay below 256, so
    // they survive as 8-bit pixels.
    EXPECT_THAT(std::vector<uchar>(graph.image("result")), ElementsAre(1, 2, 30, 80));
}

} // namespace
} // namespace lumvara::test
