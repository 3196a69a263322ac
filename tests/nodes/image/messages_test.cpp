// What the image nodes say of parameters that they cannot use.
#include "tests/nodes/image/images.h"

namespace lumvara::test {
namespace {

// Checks which message a node gives when its parameters are missing, of the wrong type or out of
// range. No image is involved: one table feeds a node type and a parameter list to `initMessage`
// and compares the whole text, so a changed spelling in a node shows up here. These constants are
// parameter sets that the nodes accept, and a row spoils one by appending a key a second time.
const std::string kResize = R"("width": 4, "height": 4, "equalProportion": false)";
// Holds both the target box and the multiple, so that all three padding nodes can start from it.
const std::string kPadding = R"("width": 4, "height": 4, "fixedMultiple": 4, "borderType": 0, "makeBorderType": 0)";
const std::string kNormalize = R"("rtype": 5, "scale": [0], "bias": [1])";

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
    // The type and parameters are printed because many rows differ only in what they append, and a
    // failing row does not stop the rest.
    for (const auto& [type, params, message] : cases)
        EXPECT_EQ(initMessage(type, params), message) << type << " with " << params;
}

} // namespace
} // namespace lumvara::test
