// Between the host's records and the values that the other nodes work on.
#include "framework/node_registry.h"
#include "framework/pixels.h"
#include "nodes/image/record_image.h"
#include "nodes/ocr/int_lists.h"

namespace lumvara {
namespace {

/// Makes an 8-bit image, with pixels of its own, of the first image in a record.
/// Input: a record (kept; without its pixels when "releaseInputData" is set). Output: the image.
class InputToCVMatNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_InputToCVMat; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    bool m_releaseInputData = false;
};

bool InputToCVMatNode::init(const NodeConfig& config) {
    parseConfig(config, {{"releaseInputData", false}});
    return read("releaseInputData", m_releaseInputData, "InputToCVMat node get releaseInputData failed!");
}

int InputToCVMatNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("InputToCVMat node inputNames size < 1!");
    auto* record = data->find<InputData>(inputNames[0]);
    if (!record)
        return fail("InputToCVMat node get input data failed!");
    // A record that keeps its pixels must not see what later nodes do in place.
    cv::Mat image = m_releaseInputData ? takeImage(*record) : viewImage(*record).clone();
    if (image.empty())
        return fail("InputToCVMat node input data is not an 8-bit image!");
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

/// Lists the coordinates of the points in a record of integers.
/// Input: a record (kept). Output: a float vector x0, y0, x1, y1 and so on.
class InputToFloatArrayNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_InputToFloatArray; }
    int forwrad(DataStream* data) override;
};

int InputToFloatArrayNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("InputToFloatArrayNode node inputNames size < 1!");
    const auto* record = data->find<InputData>(inputNames[0]);
    if (!record)
        return fail("InputToFloatArrayNode node pop input data failed!"); // "pop", though the record stays
    FloatVec coordinates;
    for (const cv::Point& point : parsePoints(*record))
        coordinates.insert(coordinates.end(), {static_cast<float>(point.x), static_cast<float>(point.y)});
    return publish(*data, std::move(coordinates));
} catch (...) {
    return failWithCurrentException();
}

/// Makes a record of an image, for the host to read. The element type is not recorded: the host takes it for 8 bits.
/// Input: an image (popped). Output: the record.
class CVMatToInputDataNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_CVMatToInputData; }
    int forwrad(DataStream* data) override;
};

int CVMatToInputDataNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("CVMatToInputData node inputNames size < 1!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("CVMatToInputData node pop mat data failed!");
    InputData record;
    record.channel = image.channels();
    record.height = image.rows;
    record.width = image.cols;
    record.pData = packPixels({&image, 1});
    if (!record.pData)
        return StatusCode_OutOfMemory; // without a message
    return publish(*data, std::move(record));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<InputToCVMatNode> inputToCVMatFactory(NodeType_InputToCVMat);
const FactoryItem_Node<InputToFloatArrayNode> inputToFloatArrayFactory(NodeType_InputToFloatArray);
const FactoryItem_Node<CVMatToInputDataNode> cvMatToInputDataFactory(NodeType_CVMatToInputData);

} // namespace
} // namespace lumvara
