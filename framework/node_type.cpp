/*
 * Translates between the names of a node type: the text in a graph file, the enumerator, and the
 * class name in the log. Both lookups scan one constant table from the top and compare a single
 * column, so a type and its two names are kept together in one row.
 */
#include "framework/node_type.h"

#include <algorithm>

namespace lumvara {
namespace {

struct NodeTypeName {
    NodeType type;
    std::string_view configName;
    // A row with two values takes the class name from `configName`, which is declared, and so
    // initialised, before it. `{NodeType_Resize, "ResizeNode"}` uses "ResizeNode" for both, while
    // a third value is needed where the graph file spells the name differently.
    std::string_view className = configName;
};

// Rows are found by content and not by position, so their order has no effect while types and
// names stay unique. The views refer to string literals, so a name handed out stays valid for as
// long as the library is loaded.
constexpr NodeTypeName kNames[] = {
    {NodeType_Start, "StartNode"},
    {NodeType_InputToCVMat, "InputToCVMatNode"},
    {NodeType_InputToFloatArray, "InputToFloatArrayNode"},
    {NodeType_CheckInputData, "CheckInputDataNode"},
    {NodeType_CheckRuntimeMem, "CheckRuntimeMemNode"},
    {NodeType_Resize, "ResizeNode"},
    {NodeType_ResizeLimitSize, "ResizeLimitSizeNode"},
    {NodeType_Padding, "PaddingNode"},
    {NodeType_PaddingFilterMin, "PaddingFilterMinNode"},
    {NodeType_ConvertTo, "ConvertToNode"},
    {NodeType_NormalizeByChannel, "NormalizeByChannelNode"},
    {NodeType_CvtColor, "CvtColorNode"},
    {NodeType_Transpose, "TransposeNode"},
    {NodeType_PerspectiveTransform, "PerspectiveTransformNode"},
    {NodeType_CvArithmetic, "CvArithmeticNode"},
    {NodeType_Crop, "CropNode"},
    {NodeType_Concat, "ConcatNode"},
    {NodeType_CVMatToTensor, "CVMatToTensorNode"},
    {NodeType_CVMatVecToTensor, "CVMatVecToTensorNode"},
    {NodeType_TensorToFloatVec, "TensorToFloatVecNode"},
    {NodeType_TensorToCVMat, "TensorToCVMatNode"},
    {NodeType_TensorToFloatTwoDimVec, "TensorToFloatTwoDimVecNode"},
    {NodeType_TwoDimFloatDataFilter, "TwoDimFloatDataFilterNode"},
    {NodeType_CheckVecNotEmpty, "CheckVecNotEmptyNode"},
    {NodeType_Inference, "InferenceNode"},
    {NodeType_Sigmoid, "SigmoidNode"},
    {NodeType_Eigenvalue, "EigenvalueNode"},
    {NodeType_SoftMax, "SoftMaxNode"},
    {NodeType_NMS, "NMSNode"},
    {NodeType_LoadModel, "LoadModelNode"},
    {NodeType_CVMatToInputData, "CVMatToInputDataNode"},
    {NodeType_OcrBoxDetectPost, "OCRBoxDetectPostNode", "OcrBoxDetectPostNode"},
    {NodeType_WordToIndex, "WordToIndexNode"},
    {NodeType_WordIndexPadding, "WordIndexPaddingNode"},
    {NodeType_Int32VectorToTensor, "Int32VectorToTensorNode"},
    {NodeType_OcrRecognizePost, "OCRRecognizePostNode", "OcrRecognizePostNode"},
    {NodeType_OcrRecWithBoxPost, "OCRRecWithBoxPostNode", "OcrRecWithBoxPostNode"},
    {NodeType_OcrRecognizePre, "OCRRecognizePreNode", "OcrRecognizePreNode"},
    {NodeType_QuardScannerPost, "QuardScannerPostNode"},
    {NodeType_Threshold, "ThresholdNode"},
    {NodeType_Dilate, "DilateNode"},
    {NodeType_FindMostRepresentativeAngle, "FindMostRepresentativeAngleNode"},
    {NodeType_GetAnglesFromRects, "GetAnglesFromRectsNode"},
    {NodeType_BoxesFromBitmap, "BoxesFromBitmapNode"},
    {NodeType_AngleNormalize, "AngleNormalizeNode"},
    {NodeType_Rotation, "RotationNode"},
    {NodeType_Final, "FinalNode"},
    {NodeType_RotateMat, "RotateMatNode"},
    {NodeType_OcrDirectRecPost, "OCRDirectRecPostNode", "OcrDirectRecPostNode"},
    {NodeType_OcrBoxDetectDynamicPost, "OCRBoxDetectDynamicPostNode", "OcrBoxDetectDynamicPostNode"},
    {NodeType_PaddingFixedMultiple, "PaddingFixedMultipleNode"},
};

} // namespace

// Compares the whole text with the graph file's spelling only: "OCRBoxDetectPostNode" gives
// `NodeType_OcrBoxDetectPost`, but the class name "OcrBoxDetectPostNode" gives nothing. A type
// found here may still lack a registration, which `createNode` tests separately.
std::optional<NodeType> findNodeType(std::string_view configName) {
    const auto* row = std::ranges::find(kNames, configName, &NodeTypeName::configName);
    return row == std::end(kNames) ? std::nullopt : std::optional(row->type);
}

// Never fails: an unlisted type gives the neutral "Node", so a failure report can always be
// worded.
std::string_view nodeClassName(NodeType type) {
    const auto* row = std::ranges::find(kNames, type, &NodeTypeName::type);
    return row == std::end(kNames) ? "Node" : row->className;
}

} // namespace lumvara
