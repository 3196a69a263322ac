// What every image node says of wrong wiring and wrong parameters.
#include "tests/nodes/image/images.h"

namespace lumvara::test {
namespace {

const std::string kResize = R"("width": 4, "height": 4, "equalProportion": false)";
const std::string kPadding = R"("width": 4, "height": 4, "fixedMultiple": 4, "borderType": 0, "makeBorderType": 0)";
const std::string kNormalize = R"("rtype": 5, "scale": [0], "bias": [1])";

TEST(ImageNodes, NeedTheirInputsAndLeaveAValueOfAnotherKindAlone) {
    const struct {
        std::string type, params, tooFewInputs, wrongKind;
    } cases[] = {
        {"InputToCVMatNode", "", "InputToCVMat node inputNames size < 1!", "InputToCVMat node get input data failed!"},
        {"InputToFloatArrayNode", "", "InputToFloatArrayNode node inputNames size < 1!",
         "InputToFloatArrayNode node pop input data failed!"},
        {"CVMatToInputDataNode", "", "CVMatToInputData node inputNames size < 1!",
         "CVMatToInputData node pop mat data failed!"},
        {"CheckInputDataNode", R"("channel": [])", "CheckInputData node inputNames size < 1!",
         "CheckInputData node get inputdata failed!"},
        {"CheckRuntimeMemNode", "", "CheckRuntimeMem node inputNames size < 1!",
         "CheckRuntimeMem node pop input data failed!"},
        {"ResizeNode", kResize, "Resize node inputNames size < 1!", "Resize node pop input data failed!"},
        {"PaddingNode", kPadding, "Padding node inputNames size is 0!", "Padding node pop input data failed!"},
        {"PaddingFixedMultipleNode", kPadding, "PaddingDynamicDataNode node inputNames size is 0!",
         "PaddingDynamicDataNode node pop input data failed!"},
        {"ConvertToNode", R"("rtype": 5, "alpha": 1, "beta": 0)", "ConvertTo node inputNames size is 0!",
         "ConvertTo node pop input data failed!"},
        {"NormalizeByChannelNode", kNormalize, "NormalizeByChannle node inputNames size is 0!",
         "NormalizeByChannle node pop input data failed!"},
        {"CvArithmeticNode", R"("mathArithmetic": 0, "scalarArray": [0, 0, 0, 0])",
         "CvArithmetic node inputNames size is 0!", "CvArithmetic node pop input data failed!"},
        {"ThresholdNode", R"("thresh": 1, "maxValue": 1)", "Threshold node inputNames size < 1!",
         "Threshold node pop input data failed!"},
        {"DilateNode", R"("shapeType": 0, "kWidth": 1, "kHeight": 1)", "Dilate node inputNames size is 0!",
         "Dilate node pop input data failed!"},
        {"CvtColorNode", R"("code": "RGB")", "CvtColor node inputNames size is 0!",
         "CvtColor node pop input data failed!"},
        {"TransposeNode", R"("count": 1)", "Transpose node inputNames size < 1!",
         "Transpose node pop input data failed!"},
        {"PerspectiveTransformNode", "", "PerspectiveTransform node inputNames size < 2!",
         "PerspectiveTransform node pop pData failed!"},
        {"CropNode", R"("cropMode": 1)", "Crop node inputNames size is 0!", "CropNode node pop input data failed!"},
        {"RotateMatNode", "", "RotateMat node inputNames size < 2!", "RotateMat node pop input data failed!"},
        {"RotationNode", "", "Rotation node inputNames size < 2!", "Rotation node pop input data failed!"},
    };
    for (const auto& [type, params, tooFewInputs, wrongKind] : cases) {
        NodeRunner node(type, params);
        const std::vector<VarValue> tooFew(tooFewInputs.ends_with("2!") ? 1 : 0);
        EXPECT_EQ(node.run(tooFew), failure(tooFewInputs));
        EXPECT_EQ(node.run({true, true}), failure(wrongKind));
        EXPECT_THAT(node.data.getNames(), testing::ElementsAre("in0", "in1")) << type;
    }
}

TEST(ImageNodes, CheckTheirParameters) {
    // Of a key that is given twice, the later value counts.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"InputToCVMatNode", R"("releaseInputData": 1)", "InputToCVMat node get releaseInputData failed!"},
        {"CheckInputDataNode", "", "CheckInputData node get channel values failed!"},
        {"CheckInputDataNode", R"("channel": [3.0, "4"])", "Check node channel Element type is not int!"},
        {"CheckInputDataNode", R"("maxWidth": 1.5)", "CheckInputData node get max with failed!"},
        {"ResizeNode", R"("width": 4, "height": 4)", "Resize node init param failed!!"},
        {"ResizeNode", kResize + R"(, "width": 0, "height": 0, "scaleFx": 0.5)",
         "Resize node resizeHeight, resizeWidth, scaleFx or scaleFy equal to 0!"},
        {"ResizeNode", kResize + R"(, "scaleLimitSize": "x")", ""},
        {"ResizeLimitSizeNode", kResize + R"(, "scaleLimitSize": "x")", "Resize node get scale limit failed!"},
        {"PaddingNode", R"("width": 4, "height": 4)", "Padding node init param failed!!"},
        {"PaddingNode", kPadding + R"(, "width": 0, "borderType": "x")", "Padding node get padding width failed!"},
        {"PaddingNode", kPadding + R"(, "height": 0)", "Padding node get padding height failed!"},
        {"PaddingNode", kPadding + R"(, "scalarArray": [0, 0, 0])", "Padding node get scalar array failed!"},
        {"PaddingNode", kPadding + R"(, "isDynamicWidth": 1)", ""},
        {"PaddingFilterMinNode", kPadding + R"(, "isDynamicWidth": 1)", "Padding node get isDynamicWidth failed!"},
        {"PaddingFixedMultipleNode", kPadding + R"(, "fixedMultiple": 0)",
         "PaddingDynamicDataNode node get padding dataMultiple failed!"},
        {"ConvertToNode", R"("rtype": 5, "beta": 0)", "ConvertTo node init param failed!!"},
        {"NormalizeByChannelNode", kNormalize + R"(, "bias": 1)", "NormalizeByChannle node get bias failed!"},
        {"CvArithmeticNode", R"("mathArithmetic": 0, "scalarArray": [1, 2, 3])",
         "CvArithmeticNode node get scalar array failed!"},
        {"ThresholdNode", R"("thresh": 0.5, "maxValue": 0.5)", "Threshold node get max value failed!"},
        {"DilateNode", R"("shapeType": 0, "kWidth": 1)", "Dilate node init param failed!!"},
        {"CvtColorNode", R"("code": 4)", "CvtColor node get dsecn failed!"},
        {"TransposeNode", "", "Transpose node init param failed!!"},
        {"PerspectiveTransformNode", R"("scalarArray": [0])", "PerspectiveTransform node get scalarArray failed!"},
        {"CropNode", R"("cropMode": 0, "width": 4)", "CropNode node get param error!"},
        {"ConcatNode", "", "CropNode node init param failed!!"},
        {"RotateMatNode", R"("isClockWise": 1)", "RotateMat node get isClockWise failed!"},
    };
    for (const auto& [type, params, message] : cases)
        EXPECT_EQ(initMessage(type, params), message) << type << " with " << params;
}

} // namespace
} // namespace lumvara::test
