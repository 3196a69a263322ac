/*
 * Numbers the node types and declares the lookups that lead from a graph file's text to a type,
 * and from a type to the class name in the log.
 */
#pragma once

#include <optional>
#include <string_view>

namespace lumvara {

// The fixed underlying type lets a value serve directly as the `int` key of `nodeRegistry`. A new
// type needs an enumerator here, a row in `kNames` and a `FactoryItem_Node` beside its class;
// without the row no graph file can name it.
enum NodeType : int {
    // `SequentialExecutor::init` accepts only this type as the first step.
    NodeType_Start = 0,
    NodeType_InputToCVMat = 1,
    NodeType_InputToFloatArray = 2,
    NodeType_CheckInputData = 3,
    NodeType_CheckRuntimeMem = 4,
    NodeType_Resize = 5,
    NodeType_ResizeLimitSize = 6,
    NodeType_Padding = 7,
    NodeType_PaddingFilterMin = 8,
    NodeType_ConvertTo = 9,
    NodeType_NormalizeByChannel = 10,
    NodeType_CvtColor = 11,
    NodeType_Transpose = 12,
    NodeType_PerspectiveTransform = 13,
    NodeType_CvArithmetic = 14,
    NodeType_Crop = 15,
    NodeType_Concat = 16,
    NodeType_CVMatToTensor = 17,
    NodeType_CVMatVecToTensor = 18,
    NodeType_TensorToFloatVec = 19,
    NodeType_TensorToCVMat = 20,
    NodeType_TensorToFloatTwoDimVec = 21,
    NodeType_TwoDimFloatDataFilter = 22,
    NodeType_CheckVecNotEmpty = 23,
    NodeType_Inference = 24,
    NodeType_Sigmoid = 25,
    NodeType_Eigenvalue = 26,
    NodeType_SoftMax = 27,
    NodeType_NMS = 28,
    NodeType_LoadModel = 29, ///< A reserved name: there is no such node.
    NodeType_CVMatToInputData = 30,
    // Graph files spell the `Ocr` types with capitals, here "OCRBoxDetectPostNode".
    NodeType_OcrBoxDetectPost = 31,
    NodeType_WordToIndex = 32,
    NodeType_WordIndexPadding = 33,
    NodeType_Int32VectorToTensor = 34,
    NodeType_OcrRecognizePost = 35,
    NodeType_OcrRecWithBoxPost = 36,
    NodeType_OcrRecognizePre = 37,
    NodeType_QuardScannerPost = 38,
    NodeType_Threshold = 39,
    NodeType_Dilate = 40,
    NodeType_FindMostRepresentativeAngle = 41,
    NodeType_GetAnglesFromRects = 42,
    NodeType_BoxesFromBitmap = 43,
    NodeType_AngleNormalize = 44,
    NodeType_Rotation = 45,
    // `SequentialExecutor::init` accepts only this type as the last step.
    NodeType_Final = 46,
    NodeType_RotateMat = 47,
    NodeType_OcrDirectRecPost = 48,
    NodeType_OcrBoxDetectDynamicPost = 49,
    NodeType_PaddingFixedMultiple = 50,
};

/// The type that a graph file means by this "nodeType". Case matters.
std::optional<NodeType> findNodeType(std::string_view configName);

/// The name of the type's class, for the log.
std::string_view nodeClassName(NodeType type);

} // namespace lumvara
