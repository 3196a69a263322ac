// How every node type meets the data stream: what it says when it has too few input names or an input of another
// kind, and which of its inputs it takes out of the stream. Hosts and log readers search for these texts, so each
// stands here as the node gives it, odd spellings and other classes' names included.
#include "framework/node_registry.h"
#include "tests/support/node_runner.h"

#include <opencv2/core.hpp>

#include <set>

namespace lumvara::test {
namespace {

struct Wiring {
    const char* type;
    /// The least configuration that it accepts.
    std::string params;
    /// A value of the kind that it reads at each input, in the order of its input names.
    std::vector<VarValue> inputs;
    /// For each input, 'p' where the node pops it and 'k' where it leaves it in the stream.
    std::string takes;
    /// With one input name fewer than it reads. A node that counts its names then reads none of them.
    Outcome tooFewInputs;
    /// With every input absent, and again with every input of `otherKind`.
    Outcome wrongKind;
    /// A kind that it reads at none of its inputs; absent for a node that reads every kind.
    VarValue otherKind = true;
    /// The number of input names that it demands, where that is fewer than it reads.
    std::size_t demanded = 0;
};

Outcome invalid(std::string message) {
    return {StatusCode_InvalidInput, std::move(message)};
}

const std::string kResize = R"("width": 4, "height": 4, "equalProportion": false)";
const std::string kPadding = R"("width": 4, "height": 4, "fixedMultiple": 4, "borderType": 0, "makeBorderType": 0)";
const std::string kTensor = R"("name": "x", "layout": ["n", "h", "w", "c"])";
const std::string kMatrix = R"("tensorIndex": 0, "widthIndex": 1, "heightIndex": 2, "channelIndex": 3)";
const std::string kNms = R"("threshold": 0.5, "scoreIndex": 0, "borderIndexs": [], "runtimeResizescale": "scale")";
const std::string kWordPadding = R"("maxLength": 1, "wordIndexPaddingType": 0, "wordIndexPaddingValue": 0)";
const std::string kRecWithBox = R"("charNum": 1, "maxRatio": 1, "runtimePerspectiveMatrix": "matrix")";

std::vector<Wiring> wirings() {
    const cv::Mat image(1, 1, CV_8UC1, cv::Scalar(0));
    const InputData record;
    // clang-format off
    return {
        {"StartNode", "", {}, "",
         kSuccess, kSuccess},
        {"InputToCVMatNode", "", {record}, "k",
         failure("InputToCVMat node inputNames size < 1!"),
         failure("InputToCVMat node get input data failed!")},
        {"InputToFloatArrayNode", "", {record}, "k",
         failure("InputToFloatArrayNode node inputNames size < 1!"),
         failure("InputToFloatArrayNode node pop input data failed!")},
        {"CheckInputDataNode", R"("channel": [])", {record}, "k",
         failure("CheckInputData node inputNames size < 1!"),
         failure("CheckInputData node get inputdata failed!")},
        {"CheckRuntimeMemNode", "", {record}, "k",
         failure("CheckRuntimeMem node inputNames size < 1!"),
         failure("CheckRuntimeMem node pop input data failed!")},
        {"ResizeNode", kResize, {image}, "p",
         failure("Resize node inputNames size < 1!"),
         failure("Resize node pop input data failed!")},
        {"ResizeLimitSizeNode", kResize, {image}, "p",
         failure("Resize node inputNames size < 1!"),
         failure("Resize node pop input data failed!")},
        {"PaddingNode", kPadding, {image}, "p",
         failure("Padding node inputNames size is 0!"),
         failure("Padding node pop input data failed!")},
        {"PaddingFilterMinNode", kPadding, {image}, "p",
         failure("Padding node inputNames size is 0!"),
         failure("Padding node pop input data failed!")},
        {"ConvertToNode", R"("rtype": 5, "alpha": 1, "beta": 0)", {image}, "p",
         failure("ConvertTo node inputNames size is 0!"),
         failure("ConvertTo node pop input data failed!")},
        {"NormalizeByChannelNode", R"("rtype": 5, "scale": [1], "bias": [0])", {image}, "p",
         failure("NormalizeByChannle node inputNames size is 0!"),
         failure("NormalizeByChannle node pop input data failed!")},
        {"CvtColorNode", R"("code": "RGB")", {image}, "p",
         failure("CvtColor node inputNames size is 0!"),
         failure("CvtColor node pop input data failed!")},
        {"TransposeNode", R"("count": 1)", {image}, "p",
         failure("Transpose node inputNames size < 1!"),
         failure("Transpose node pop input data failed!")},
        {"PerspectiveTransformNode", "", {FloatVec{}, image}, "pp",
         failure("PerspectiveTransform node inputNames size < 2!"),
         failure("PerspectiveTransform node pop pData failed!")},
        {"CvArithmeticNode", R"("mathArithmetic": 0, "scalarArray": [0, 0, 0, 0])", {image}, "p",
         failure("CvArithmetic node inputNames size is 0!"),
         failure("CvArithmetic node pop input data failed!")},
        {"CropNode", R"("cropMode": 1)", {image}, "p",
         failure("Crop node inputNames size is 0!"),
         failure("CropNode node pop input data failed!")},
        // It does not count its inputs, and names the first one that it cannot read.
        {"ConcatNode", R"("concatMode": 0)", {image, image}, "pp",
         kSuccess,
         failure("ConcatNode pop input data failed![in0]")},
        {"CVMatToTensorNode", kTensor, {image}, "p",
         failure("CVMatToTensor node inputNames size < 1!"),
         failure("CVMatToTensor node pop input data failed!")},
        // It reads an image or a list of them under each name, and refuses any other kind without a message.
        {"CVMatVecToTensorNode", kTensor, {image}, "p",
         invalid("CVMatVecToTensorNode node matVec is empty!"),
         failure()},
        {"TensorToFloatVecNode", R"("index": 1)", {TensorVec{}}, "p",
         failure("TensorToFloatVec node inputNames size < 1!"),
         failure("TensorToFloatVec node pop input data failed!")},
        {"TensorToCVMatNode", kMatrix, {TensorVec{}}, "p",
         failure("TensorToCVMat node inputNames size < 1!"),
         failure("TensorToCVMat node pop input data failed!")},
        {"TensorToFloatTwoDimVecNode", R"("rowsIndex": 1, "colsIndex": 2, "index": 3)", {TensorVec{}}, "p",
         failure("TensorToCVMat node inputNames size < 1!"),
         failure("TensorToFloatVec node pop input data failed!")},
        {"TwoDimFloatDataFilterNode", R"("scoreIndex": 0, "threshold": 0.5, "filterMode": 0)", {FloatTwoDimVec{}}, "p",
         failure("TwoDimFloatDataFilterNode node inputNames size < 1!"),
         failure("TwoDimFloatDataFilterNode node pop input data failed!")},
        // It reads a value of any kind, so only an absent one is wrong.
        {"CheckVecNotEmptyNode", "", {true}, "p",
         failure("CheckVecNotEmpty node inputNames size < 1!"),
         failure("CheckVecNotEmpty node pop input data failed!"),
         {}},
        {"InferenceNode", R"("backendType": 0, "modelFileNames": ["model.tflite"])", {VETensor{}}, "p",
         failure("Inference node inputNames size < 1!"),
         failure("Inference node pop input data failed!")},
        {"SigmoidNode", "", {FloatVec{}}, "p",
         failure("Sigmoid node inputNames size < 1!"),
         failure("Sigmoid node pop input data failed!")},
        {"EigenvalueNode", "", {FloatVec{}}, "p",
         failure("Eigenvalue node inputNames size < 1!"),
         failure("Eigenvalue node pop input data failed!")},
        {"SoftMaxNode", "", {FloatVec{}}, "p",
         failure("Sigmoid node inputNames size < 1!"),
         failure("Sigmoid node pop input data failed!")},
        {"NMSNode", kNms, {FloatTwoDimVec{}}, "p",
         failure("NMS node inputNames size < 1!"),
         failure("NMS node pop input data failed!")},
        {"CVMatToInputDataNode", "", {image}, "p",
         failure("CVMatToInputData node inputNames size < 1!"),
         failure("CVMatToInputData node pop mat data failed!")},
        {"OCRBoxDetectPostNode", "", {cv::Mat(), record}, "pk",
         failure("OcrBoxDetectPostNode node inputNames size < 2!"),
         failure("OcrBoxDetectPostNode node pop mat data failed!")},
        {"WordToIndexNode", R"("lutFileName": "words.json")", {record}, "k",
         failure("WordToIndex node inputNames size < 1!"),
         failure("WordToIndex node pop input data failed!")},
        {"WordIndexPaddingNode", kWordPadding, {IntVec{}}, "p",
         failure("WordIndexPadding node inputNames size < 1!"),
         failure("WordIndexPadding node pop input data failed!")},
        {"Int32VectorToTensorNode", kTensor, {IntVec{}}, "p",
         failure("VectorToTensor node inputNames size < 1!"),
         failure("VectorToTensor node pop input data failed!")},
        {"OCRRecognizePostNode", "", {TensorVec{}}, "p",
         failure("OcrRecognizePost node inputNames size < 1!"),
         failure("OcrRecognizePost node pop input data failed!")},
        // It reads its second input first.
        {"OCRRecWithBoxPostNode", kRecWithBox, {TensorVec{}, image}, "pp",
         failure("RecPost node inputNames size < 1!"),
         failure("RecPost node pop input perspective failed!")},
        {"OCRRecognizePreNode", "", {cv::Mat(), record}, "pk",
         failure("OcrRecognizePre node inputNames size < 2!"),
         failure("OcrRecognizePre node pop input mat failed!")},
        {"QuardScannerPostNode", "", {FloatVec{}, record}, "pk",
         failure("FloatArrayToRect node inputNames size < 2!"),
         failure("FloatArrayToRect node pop input data failed!")},
        {"ThresholdNode", R"("thresh": 1, "maxValue": 1)", {image}, "p",
         failure("Threshold node inputNames size < 1!"),
         failure("Threshold node pop input data failed!")},
        {"DilateNode", R"("shapeType": 0, "kWidth": 1, "kHeight": 1)", {image}, "p",
         failure("Dilate node inputNames size is 0!"),
         failure("Dilate node pop input data failed!")},
        {"FindMostRepresentativeAngleNode", "", {FloatVec{}}, "p",
         failure("FindMostRepresentativeAngle node inputNames size < 1!"),
         failure("FindMostRepresentativeAngle node pop input data failed!")},
        {"GetAnglesFromRectsNode", "", {IntThreeDimVec{}}, "p",
         failure("GetAnglesFromRectsNode node inputNames size < 1!"),
         failure("GetAnglesFromRectsNode node pop input data failed!")},
        {"BoxesFromBitmapNode", R"("boxThresh": 0.5, "unclipRatio": 1)", {cv::Mat(), cv::Mat(), record}, "ppk",
         failure("BoxesFromBitmap node inputNames size < 3!"),
         failure("BoxesFromBitmap node pop pred mat data failed!")},
        {"AngleNormalizeNode", "", {FloatTwoDimVec{}}, "p",
         failure("AngleNormalizeNode node inputNames size < 1!"),
         failure("AngleNormalizeNode node pop input data failed!")},
        {"RotationNode", "", {0.0F, record}, "pk",
         failure("Rotation node inputNames size < 2!"),
         failure("Rotation node pop input data failed!")},
        // It reads the records that "release" names, whatever its input names.
        {"FinalNode", R"("release": ["in0"])", {record}, "p",
         kSuccess, kSuccess},
        {"RotateMatNode", "", {0.0F, image}, "pp",
         failure("RotateMat node inputNames size < 2!"),
         failure("RotateMat node pop input data failed!")},
        {"OCRDirectRecPostNode", "", {TensorVec{}}, "p",
         failure("OcrDirectRecPost node inputNames size < 1!"),
         failure("OcrDirectRecPost node pop input data failed!")},
        // It reads three inputs and demands two names.
        {"OCRBoxDetectDynamicPostNode", R"("runtimeResizescale": "scale")", {cv::Mat(), record, cv::Mat()}, "pkp",
         failure("OcrBoxDetectDynamicPostNode node inputNames size < 2!"),
         failure("OcrBoxDetectDynamicPostNode node pop mat data failed!"),
         true, 2},
        {"PaddingFixedMultipleNode", kPadding, {image}, "p",
         failure("PaddingDynamicDataNode node inputNames size is 0!"),
         failure("PaddingDynamicDataNode node pop input data failed!")},
    };
    // clang-format on
}

/// The node with the run parameters that three of the types read in their `beforeRun`.
NodeRunner nodeOf(const Wiring& row) {
    NodeRunner node(row.type, row.params);
    node.runParams.push("scale", 1.0F);
    node.runParams.push("matrix", cv::Mat(cv::Mat::eye(3, 3, CV_64F)));
    return node;
}

/// For each of the first `count` inputs, 'p' where it is gone from the stream and 'k' where it stayed.
std::string takenOf(const NodeRunner& node, std::size_t count) {
    std::string taken;
    for (std::size_t i = 0; i < count; ++i)
        taken += node.holds("in" + std::to_string(i)) ? 'k' : 'p';
    return taken;
}

TEST(NodeWiring, EveryRegisteredTypeHasARow) {
    std::set<int> rows;
    for (const Wiring& row : wirings()) {
        const auto type = findNodeType(row.type);
        ASSERT_TRUE(type) << row.type;
        EXPECT_TRUE(nodeRegistry().contains(*type)) << row.type << " is not registered";
        EXPECT_TRUE(rows.insert(*type).second) << row.type << " has two rows";
    }
    for (const auto& [type, factory] : nodeRegistry())
        EXPECT_TRUE(rows.contains(type)) << nodeClassName(static_cast<NodeType>(type)) << " has no row";
}

TEST(NodeWiring, EveryTypeNamesWhatItLacksAndTakesOnlyWhatItReads) {
    for (const Wiring& row : wirings()) {
        SCOPED_TRACE(row.type);
        const std::size_t count = row.inputs.size();
        ASSERT_EQ(row.takes.size(), count);

        if (count > 0) {
            const std::size_t fewer = (row.demanded > 0 ? row.demanded : count) - 1;
            std::vector<VarValue> inputs = row.inputs;
            inputs.resize(fewer);
            NodeRunner node = nodeOf(row);
            EXPECT_EQ(node.run(inputs), row.tooFewInputs);
            if (row.tooFewInputs != kSuccess) {
                EXPECT_EQ(takenOf(node, fewer), std::string(fewer, 'k'));
            }
        }

        EXPECT_EQ(nodeOf(row).run(std::vector<VarValue>(count)), row.wrongKind) << "absent";
        if (row.otherKind.getType() != VarType_None) {
            NodeRunner node = nodeOf(row);
            EXPECT_EQ(node.run(std::vector<VarValue>(count, row.otherKind)), row.wrongKind) << "of another kind";
            EXPECT_EQ(takenOf(node, count), std::string(count, 'k'));
        }

        // Inputs of its kinds, which it may still refuse, but only after reading each of them.
        NodeRunner node = nodeOf(row);
        node.run(row.inputs);
        EXPECT_EQ(takenOf(node, count), row.takes);
    }
}

} // namespace
} // namespace lumvara::test
