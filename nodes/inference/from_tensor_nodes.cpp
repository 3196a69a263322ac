// The nodes that turn one of a model's outputs into a value. Each consumes the whole list of outputs.
#include "framework/node_registry.h"
#include "nodes/inference/tensor_size.h"

#include <opencv2/core.hpp>
#include <tensorflow/lite/c/c_api_types.h>

#include <algorithm>

namespace lumvara {
namespace {

bool isDimension(int index) {
    return index >= 0 && index < kTensorRank;
}

std::optional<int> matDepthOf(int tensorType) {
    // clang-format off
    switch (tensorType) {
    case kTfLiteFloat32: return CV_32F;
    case kTfLiteInt32:   return CV_32S;
    case kTfLiteUInt8:   return CV_8U;
    case kTfLiteInt16:   return CV_16S;
    case kTfLiteInt8:    return CV_8S;
    case kTfLiteFloat16: return CV_16F;
    case kTfLiteFloat64: return CV_64F;
    default:             return std::nullopt;
    }
    // clang-format on
}

/// The start of a tensor's data as an array of floats with these dimensions, whatever the tensor's element type.
/// Nothing when the data is too short.
std::optional<std::span<const float>> leadingFloats(const VETensor& tensor, std::span<const int> dims) {
    const std::optional<std::size_t> bytes = byteCount(dims, sizeof(float));
    if (!bytes || *bytes > tensor.data.size())
        return std::nullopt;
    return tensor.data.as<const float>().first(*bytes / sizeof(float));
}

/// `values` holds whole rows of `cols` floats.
FloatTwoDimVec rowsOf(std::span<const float> values, std::size_t cols) {
    FloatTwoDimVec table;
    table.reserve(values.size() / cols);
    for (const float* row = values.data(); row != values.data() + values.size(); row += cols)
        table.emplace_back(row, row + cols);
    return table;
}

FloatTwoDimVec columnsOf(std::span<const float> values, std::size_t cols) {
    const std::size_t rows = values.size() / cols;
    FloatTwoDimVec table(cols, FloatVec(rows));
    for (std::size_t col = 0; col < cols; ++col) {
        for (std::size_t row = 0; row < rows; ++row)
            table[col][row] = values[row * cols + col];
    }
    return table;
}

class FromTensorNode : public Node {
protected:
    /// Pops the list, keeps its tensor at "tensorIndex" and frees the others.
    int popTensor(DataStream& data, VETensor& tensor, const char* noList, const char* noTensor) const;

    /// `popTensor` for the two nodes that read floats from the first `index` dimensions.
    int popFloatTensor(DataStream& data, VETensor& tensor, int index) const;

    int m_tensorIndex = 0;
};

int FromTensorNode::popTensor(DataStream& data, VETensor& tensor, const char* noList, const char* noTensor) const {
    TensorVec tensors;
    if (!data.pop(inputNames[0], tensors))
        return fail(noList);
    if (m_tensorIndex < 0 || m_tensorIndex >= std::ssize(tensors))
        return fail(noTensor);
    tensor = std::move(tensors[m_tensorIndex]);
    return StatusCode_Ok;
}

// The float vector node's texts, which the table node gives too, as hosts and log readers know them.
int FromTensorNode::popFloatTensor(DataStream& data, VETensor& tensor, int index) const {
    const int status = popTensor(data, tensor, "TensorToFloatVec node pop input data failed!",
                                 "TensorToFloatVec node inputTensors is null!");
    if (status != StatusCode_Ok)
        return status;
    if (!tensor.data)
        return fail("TensorToFloatVec node outData is nullptr!");
    if (index < 1 || index > kTensorRank)
        return fail(StatusCode_InvalidInput, "TensorToFloatVec index is invalid !");
    return StatusCode_Ok;
}

/// Reads as many floats as a tensor's first "index" dimensions hold.
/// Input: a tensor list (popped). Output: a float vector.
class TensorToFloatVecNode final : public FromTensorNode {
public:
    NodeType getNodeType() const override { return NodeType_TensorToFloatVec; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int m_index = 4;
};

bool TensorToFloatVecNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"tensorIndex", 0}}, {"index"}))
        return reject("TensorToFloatVec node init param failed!");
    return read("index", m_index, "TensorToFloatVec node get index failed!")
           && read("tensorIndex", m_tensorIndex, "TensorToFloatVec node get tensorIndex failed!");
}

int TensorToFloatVecNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("TensorToFloatVec node inputNames size < 1!");
    VETensor tensor;
    if (const int status = popFloatTensor(*data, tensor, m_index); status != StatusCode_Ok)
        return status;

    for (int& dim : tensor.dims)
        dim = std::max(dim, 1);
    const auto values = leadingFloats(tensor, std::span(tensor.dims).first(m_index));
    if (!values)
        return fail("TensorToFloatVec node tensor data is smaller than the result!");
    return publish(*data, FloatVec(values->begin(), values->end()));
} catch (...) {
    return failWithCurrentException();
}

/// Copies a whole tensor into an image of its element type.
/// Input: a tensor list (popped). Output: an image.
class TensorToCVMatNode final : public FromTensorNode {
public:
    NodeType getNodeType() const override { return NodeType_TensorToCVMat; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int m_widthIndex = 0;
    int m_heightIndex = 0;
    int m_channelIndex = 0;
};

bool TensorToCVMatNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"tensorIndex", "widthIndex", "heightIndex", "channelIndex"}))
        return reject("TensorToCVMat node init param failed!");
    return read("tensorIndex", m_tensorIndex, "TensorToCVMat node get tensorIndex failed!")
           && read("widthIndex", m_widthIndex, "TensorToCVMat node get widthIndex failed!")
           && read("heightIndex", m_heightIndex, "TensorToCVMat node get heightIndex failed!")
           && read("channelIndex", m_channelIndex, "TensorToCVMat node get channelIndex failed!");
}

int TensorToCVMatNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("TensorToCVMat node inputNames size < 1!");
    VETensor tensor;
    const int status = popTensor(*data, tensor, "TensorToCVMat node pop input data failed!",
                                 "TensorToCVMat node inputTensors is null!");
    if (status != StatusCode_Ok)
        return status;
    if (!isDimension(m_widthIndex) || !isDimension(m_heightIndex) || !isDimension(m_channelIndex))
        return fail("TensorToCVMat node dimension index is not in 0 to 3!");
    const std::optional<int> depth = matDepthOf(tensor.params.type);
    if (!depth)
        return fail("TensorToCVMat node inputTensor.params.type is unsupported TensorType!");
    if (!tensor.data)
        return fail("TensorToCVMat node outData is nullptr!");

    // Stored graphs rely on "widthIndex" giving the rows and "heightIndex" the columns.
    const int rows = tensor.dims[m_widthIndex];
    const int cols = tensor.dims[m_heightIndex];
    const int channels = tensor.dims[m_channelIndex];
    const std::optional<std::size_t> bytes = byteCount(std::array{rows, cols, channels}, CV_ELEM_SIZE1(*depth));
    if (!bytes || bytes != byteCount(tensor) || *bytes > tensor.data.size() || channels < 1 || channels > CV_CN_MAX)
        return fail("TensorToCVMat node tensor does not fit the matrix!");

    cv::Mat image(rows, cols, CV_MAKETYPE(*depth, channels));
    std::copy_n(tensor.data.data(), *bytes, image.data);
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

/// Reads a table of floats whose sides are two of a tensor's dimensions, and may transpose it.
/// Input: a tensor list (popped). Output: a float table.
class TensorToFloatTwoDimVecNode final : public FromTensorNode {
public:
    NodeType getNodeType() const override { return NodeType_TensorToFloatTwoDimVec; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int m_rowsIndex = 0;
    int m_colsIndex = 0;
    int m_index = 3;
    bool m_needTranspose = false;
};

// Its messages name it "TensorToFloatVecTab" here, and other nodes in `forwrad`, as hosts and log readers know them.
bool TensorToFloatTwoDimVecNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"tensorIndex", 0}, {"needTranspose", false}}, {"rowsIndex", "colsIndex", "index"}))
        return reject("TensorToFloatVecTab node init param failed!");
    return read("rowsIndex", m_rowsIndex, "TensorToFloatVecTab node get data rows index failed!")
           && read("colsIndex", m_colsIndex, "TensorToFloatVecTab node get data cols index failed!")
           && read("index", m_index, "TensorToFloatVecTab node get index failed!")
           && read("tensorIndex", m_tensorIndex, "TensorToFloatVecTab node get tensorIndex failed!")
           && read("needTranspose", m_needTranspose, "TensorToFloatVecTab node get needTranspose failed!");
}

int TensorToFloatTwoDimVecNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("TensorToCVMat node inputNames size < 1!"); // the matrix node's name, as it stands
    VETensor tensor;
    if (const int status = popFloatTensor(*data, tensor, m_index); status != StatusCode_Ok)
        return status;
    if (!isDimension(m_rowsIndex) || !isDimension(m_colsIndex))
        return fail("TensorToFloatVecTab node dimension index is not in 0 to 3!");

    const int rows = m_rowsIndex < m_index ? tensor.dims[m_rowsIndex] : 0;
    const int cols = m_colsIndex < m_index ? tensor.dims[m_colsIndex] : 0;
    if (rows == 0 || cols == 0)
        return StatusCode_Failed; // without a message
    const auto values = leadingFloats(tensor, std::array{rows, cols});
    if (!values)
        return fail("TensorToFloatVec node tensor data is smaller than the result!");
    return publish(*data, m_needTranspose ? columnsOf(*values, cols) : rowsOf(*values, cols));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<TensorToFloatVecNode> tensorToFloatVecFactory(NodeType_TensorToFloatVec);
const FactoryItem_Node<TensorToCVMatNode> tensorToCVMatFactory(NodeType_TensorToCVMat);
const FactoryItem_Node<TensorToFloatTwoDimVecNode> tensorToFloatTwoDimVecFactory(NodeType_TensorToFloatTwoDimVec);

} // namespace
} // namespace lumvara
