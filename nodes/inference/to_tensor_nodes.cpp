// The nodes that make a model's inputs. They label bytes with dimensions, and never reorder or convert them.
#include "framework/node_registry.h"
#include "framework/pixels.h"
#include "nodes/inference/tensor_size.h"

#include <algorithm>
#include <iterator>

namespace lumvara {
namespace {

/// What the letters of a layout stand for.
struct Extents {
    int n = 1;
    int c = 1;
    int h = 1;
    int w = 1;

    std::optional<int> named(std::string_view letter) const {
        if (letter == "n")
            return n;
        if (letter == "c")
            return c;
        if (letter == "h")
            return h;
        if (letter == "w")
            return w;
        return std::nullopt;
    }
};

/// The ways in which a layout can be wrong, in the words of one node.
struct LayoutMessages {
    const char* wrongLength;
    const char* notText;
    const char* unknownLetter;
    const char* wrongSize;
};

// Also the integer node's, which names the image node here as hosts and log readers know it.
constexpr LayoutMessages kSingleMessages{
    "CVMatToTensor node layout size not equal to 4!",
    "CVMatToTensor node layout element type is not string!",
    "CVMatToTensor node layout element is not one of n, c, h, w!",
    "CVMatToTensor node layout and elem size do not match the data size!",
};

constexpr LayoutMessages kBatchMessages{
    "CVMatVecToTensorNode node layout size not equal to 4!",
    "CVMatVecToTensorNode node layout element type is not string!",
    "CVMatVecToTensorNode node layout element is not one of n, c, h, w!",
    "CVMatVecToTensorNode node layout, batch size and elem size do not match the data size!",
};

std::size_t pixelBytes(const cv::Mat& image) {
    return image.total() * image.elemSize();
}

class ToTensorNode : public Node {
protected:
    /// Gives `tensor` its name, dimensions and element size, which must account for exactly `bytes`.
    int describe(VETensor& tensor, const Extents& extents, std::size_t bytes, const LayoutMessages& messages) const;

    /// `content` is null when it could not be allocated.
    int publishTensor(DataStream& data, VETensor tensor, Buffer content) const;

    /// The images' pixels, packed into the block of an earlier run's tensor once nothing refers to that any more (the
    /// model's inputs are freed after inference), so that each run does not take fresh pages for them. Null when memory
    /// is exhausted.
    Buffer pack(std::span<const cv::Mat> images);

    std::string m_tensorName;
    Json::Value m_layout;
    int m_elemSize = 4;

private:
    Buffer m_kept; ///< The latest tensor's data.
};

int ToTensorNode::describe(VETensor& tensor, const Extents& extents, std::size_t bytes,
                           const LayoutMessages& messages) const {
    if (m_layout.size() != tensor.dims.size())
        return fail(StatusCode_InvalidInput, messages.wrongLength);
    if (!std::all_of(m_layout.begin(), m_layout.end(), [](const Json::Value& entry) { return entry.isString(); }))
        return fail(StatusCode_InvalidInput, messages.notText);
    for (Json::ArrayIndex i = 0; i < m_layout.size(); ++i) {
        const std::optional<int> extent = extents.named(m_layout[i].asString());
        if (!extent)
            return fail(StatusCode_InvalidInput, messages.unknownLetter);
        tensor.dims[i] = *extent;
    }
    tensor.name = m_tensorName;
    tensor.elemSize = m_elemSize;
    return byteCount(tensor) == bytes ? StatusCode_Ok : fail(StatusCode_InvalidInput, messages.wrongSize);
}

int ToTensorNode::publishTensor(DataStream& data, VETensor tensor, Buffer content) const {
    if (!content)
        return StatusCode_OutOfMemory; // without a message
    tensor.data = std::move(content);
    return publish(data, std::move(tensor));
}

Buffer ToTensorNode::pack(std::span<const cv::Mat> images) {
    return packPixels(images, m_kept) ? m_kept : Buffer();
}

/// Copies an image into a tensor.
/// Input: an image (popped). Output: a tensor.
class CVMatToTensorNode final : public ToTensorNode {
public:
    NodeType getNodeType() const override { return NodeType_CVMatToTensor; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;
};

bool CVMatToTensorNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"elemsize", 4}}, {"name", "layout"}))
        return reject("CVMatToTensor node init param failed!!");
    return read("elemsize", m_elemSize, "CVMatToTensor node get elem size failed!")
           && read("name", m_tensorName, "CVMatToTensor node get model input name failed!")
           && read("layout", m_layout, "CVMatToTensor node get layout failed!!");
}

int CVMatToTensorNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("CVMatToTensor node inputNames size < 1!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("CVMatToTensor node pop input data failed!");

    VETensor tensor;
    const Extents extents{.c = image.channels(), .h = image.rows, .w = image.cols};
    if (const int status = describe(tensor, extents, pixelBytes(image), kSingleMessages); status != StatusCode_Ok)
        return status;
    return publishTensor(*data, std::move(tensor), pack({&image, 1}));
} catch (...) {
    return failWithCurrentException();
}

/// Copies images of one size and type into a tensor, as a batch.
/// Inputs: any number of images and image lists (popped). Output: a tensor.
class CVMatVecToTensorNode final : public ToTensorNode {
public:
    NodeType getNodeType() const override { return NodeType_CVMatVecToTensor; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int gather(DataStream& data, MatVec& images) const;

    int m_batchSize = 1;
};

bool CVMatVecToTensorNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"elemsize", 4}, {"batchSize", 1}}, {"name", "layout"}))
        return reject("CVMatVecToTensorNode node init param failed!!");
    return read("elemsize", m_elemSize, "CVMatVecToTensorNode node get elem size failed!")
           && read("batchSize", m_batchSize, "CVMatVecToTensorNode node get batch size failed!")
           && read("name", m_tensorName, "CVMatVecToTensorNode node get model input name failed!")
           && read("layout", m_layout, "CVMatVecToTensorNode node get layout failed!!");
}

int CVMatVecToTensorNode::gather(DataStream& data, MatVec& images) const {
    for (const std::string& inputName : inputNames) {
        const VarType type = data.getType(inputName);
        if (type == VarType_Mat) {
            if (!data.popMat(inputName, images.emplace_back()))
                return fail("CVMatVecToTensorNode node pop input data mat failed!");
        } else if (type == VarType_MatVec) {
            MatVec list;
            if (!data.pop(inputName, list))
                return fail("CVMatVecToTensorNode node pop input data matvect failed!"); // "matvect" as it stands
            std::ranges::move(list, std::back_inserter(images));
        } else {
            return StatusCode_Failed; // without a message
        }
    }
    return StatusCode_Ok;
}

int CVMatVecToTensorNode::forwrad(DataStream* data) try {
    MatVec images;
    if (const int status = gather(*data, images); status != StatusCode_Ok)
        return status;
    if (images.empty())
        return fail(StatusCode_InvalidInput, "CVMatVecToTensorNode node matVec is empty!");

    VETensor tensor;
    const cv::Mat& first = images.front();
    const Extents extents{.n = m_batchSize, .c = first.channels(), .h = first.rows, .w = first.cols};
    const std::size_t bytes = images.size() * pixelBytes(first);
    if (const int status = describe(tensor, extents, bytes, kBatchMessages); status != StatusCode_Ok)
        return status;
    const auto likeFirst = [&](const cv::Mat& image) {
        return image.size == first.size && image.type() == first.type();
    };
    if (!std::ranges::all_of(images, likeFirst))
        return fail(StatusCode_InvalidInput, "CVMatVecToTensorNode node images differ in size or type!");
    return publishTensor(*data, std::move(tensor), pack(images));
} catch (...) {
    return failWithCurrentException();
}

/// Copies integers into a tensor, along the dimension "w".
/// Input: an integer vector (popped). Output: a tensor.
class Int32VectorToTensorNode final : public ToTensorNode {
public:
    NodeType getNodeType() const override { return NodeType_Int32VectorToTensor; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;
};

// The image node's texts for the keys and the layout, as hosts and log readers know them.
bool Int32VectorToTensorNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"name", "layout"}))
        return reject("CVMatToTensor node init param failed!!");
    return read("name", m_tensorName, "CVMatToTensor node get model input name failed!")
           && read("layout", m_layout, "CVMatToTensor node get layout failed!!");
}

int Int32VectorToTensorNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("VectorToTensor node inputNames size < 1!");
    IntVec values;
    if (!data->pop(inputNames[0], values))
        return fail("VectorToTensor node pop input data failed!");

    VETensor tensor;
    const Extents extents{.w = static_cast<int>(values.size())};
    const std::size_t bytes = values.size() * sizeof(int);
    if (const int status = describe(tensor, extents, bytes, kSingleMessages); status != StatusCode_Ok)
        return status;
    return publishTensor(*data, std::move(tensor), Buffer::copyOf(values.data(), bytes));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<CVMatToTensorNode> cvMatToTensorFactory(NodeType_CVMatToTensor);
const FactoryItem_Node<CVMatVecToTensorNode> cvMatVecToTensorFactory(NodeType_CVMatVecToTensor);
const FactoryItem_Node<Int32VectorToTensorNode> int32VectorToTensorFactory(NodeType_Int32VectorToTensor);

} // namespace
} // namespace lumvara
