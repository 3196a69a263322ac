// The nodes that change an image's values and keep its size. Work in place shows under every name of the same pixels.
#include "framework/memory.h"
#include "framework/node_registry.h"
#include "framework/pixels.h"
#include "nodes/image/size_limits.h"

#include <opencv2/imgproc.hpp>

#include <numeric>

namespace lumvara {
namespace {

/// Converts an image's element type, with a scale and an offset. In place when the type stays.
/// Input: an image (popped). Output: the converted image.
class ConvertToNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_ConvertTo; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    bool m_useMaxPixelScale = false;
    int m_rtype = 0;
    double m_beta = 0;
    double m_alpha = 0;
    cv::Mat m_converted; ///< The latest result of a new type, whose pixels a later one reuses.
};

bool ConvertToNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"useMaxPixelScale", false}}, {"rtype", "alpha", "beta"}))
        return reject("ConvertTo node init param failed!!");
    return read("rtype", m_rtype, "ConvertTo node get rType failed!")
           && read("beta", m_beta, "ConvertTo node get beta failed!")
           && read("alpha", m_alpha, "ConvertTo node get alpha failed!")
           && read("useMaxPixelScale", m_useMaxPixelScale, "ConvertTo node get useMaxPixelScale failed!");
}

int ConvertToNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("ConvertTo node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("ConvertTo node pop input data failed!");

    double alpha = m_alpha;
    if (m_useMaxPixelScale) {
        double maxPixel = 0;
        cv::minMaxLoc(image, nullptr, &maxPixel);
        if (maxPixel == 0)
            return fail("ConvertTo node maxPixel equal to 0!");
        alpha = 1 / maxPixel;
    }
    // A new type needs new pixels. Those of an earlier result serve once nothing refers to them any more, so that each
    // run does not take fresh pages for an image-sized block.
    const bool inPlace = image.empty() || m_rtype < 0 || CV_MAT_DEPTH(m_rtype) == image.depth();
    if (!inPlace)
        dropIfShared(m_converted);
    cv::Mat& result = inPlace ? image : m_converted;
    {
        const NewHandlerGuard guard;
        image.convertTo(result, m_rtype, alpha, m_beta);
    }
    return publish(*data, result);
} catch (...) {
    return failWithCurrentException();
}

/// Converts an image and normalises each channel to (value / 255 - scale) / bias. The keys' names suggest otherwise,
/// but configurations rely on this.
/// Input: an image (popped). Output: a new image.
class NormalizeByChannelNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_NormalizeByChannel; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    cv::Mat normalize(cv::Mat image) const;
    cv::Mat normalizeByTable(const cv::Mat& image);

    int m_rtype = 0;
    std::vector<double> m_scale;
    std::vector<double> m_bias;
    cv::Mat m_table;      ///< The result for each of the 256 values in each channel; made on first use.
    cv::Mat m_normalized; ///< The latest result by the table, whose pixels a later one reuses.
};

// "NormalizeByChannle" in every message, as hosts and log readers know it.
bool NormalizeByChannelNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"rtype", "scale", "bias"}))
        return reject("NormalizeByChannle node init param failed!!");
    return read("rtype", m_rtype, "NormalizeByChannle node get rType failed!")
           && read("scale", m_scale, "NormalizeByChannle node get scale failed!")
           && read("bias", m_bias, "NormalizeByChannle node get bias failed!");
}

cv::Mat NormalizeByChannelNode::normalize(cv::Mat image) const {
    image.convertTo(image, m_rtype);
    MatVec planes;
    cv::split(image, planes);
    for (std::size_t channel = 0; channel < planes.size(); ++channel)
        planes[channel] = (planes[channel] / 255.0 - cv::Scalar(m_scale[channel])) / m_bias[channel];
    cv::Mat result;
    cv::merge(planes, result);
    return result;
}

/// The usual case, 8 bits to floats, in one pass. The result takes the pixels of an earlier one once nothing refers to
/// them any more, so that each run does not take fresh pages for an image-sized block.
cv::Mat NormalizeByChannelNode::normalizeByTable(const cv::Mat& image) {
    if (m_table.empty()) {
        cv::Mat_<std::uint8_t> ramp(1, 256);
        std::iota(ramp.begin(), ramp.end(), 0);
        cv::Mat ramps;
        cv::merge(MatVec(m_scale.size(), ramp), ramps);
        m_table = normalize(ramps);
    }
    dropIfShared(m_normalized);
    cv::LUT(image, m_table, m_normalized);
    return m_normalized;
}

int NormalizeByChannelNode::forwrad(DataStream* data) try {
    // "NormalizeByChannle" as hosts and log readers know it.
    if (inputNames.empty())
        return fail("NormalizeByChannle node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("NormalizeByChannle node pop input data failed!");
    const std::size_t channels = image.empty() ? 0 : image.channels();
    if (channels != m_scale.size() || channels != m_bias.size())
        return fail("channels size or m_scale size or m_bias size error!");
    const bool bytesToFloats = image.depth() == CV_8U && m_rtype >= 0 && CV_MAT_DEPTH(m_rtype) == CV_32F;
    return publish(*data, bytesToFloats ? normalizeByTable(image) : normalize(std::move(image)));
} catch (...) {
    return failWithCurrentException();
}

/// Adds, subtracts, multiplies or divides by one constant for each channel, in place.
/// Input: an image (popped). Output: that image.
class CvArithmeticNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_CvArithmetic; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    enum class Operation : int { Add = 0, Subtract = 1, Multiply = 2, Divide = 3 };

    Operation m_operation = Operation::Add;
    cv::Scalar m_operand;
};

bool CvArithmeticNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"mathArithmetic", "scalarArray"}))
        return reject("CvArithmeticNode node init param failed!!");
    return read("mathArithmetic", m_operation, "CvArithmeticNode node get arithmeticType failed!")
           && read("scalarArray", m_operand, "CvArithmeticNode node get scalar array failed!");
}

int CvArithmeticNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("CvArithmetic node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("CvArithmetic node pop input data failed!");
    switch (m_operation) {
    case Operation::Add:
        cv::add(image, m_operand, image);
        break;
    case Operation::Subtract:
        cv::subtract(image, m_operand, image);
        break;
    case Operation::Multiply:
        cv::multiply(image, m_operand, image);
        break;
    case Operation::Divide:
        cv::divide(image, m_operand, image);
        break;
    default:
        return StatusCode_InvalidInput; // without a message
    }
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

/// Applies a fixed threshold to an image, in place.
/// Input: an image (popped). Output: that image.
class ThresholdNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Threshold; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    double m_thresh = 0;
    int m_maxValue = 0;
    int m_thresholdType = cv::THRESH_BINARY;
};

bool ThresholdNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"thresholdType", cv::THRESH_BINARY}}, {"thresh", "maxValue"}))
        return reject("Threshold node init param failed!!");
    return read("thresh", m_thresh, "Threshold node get thresh failed!")
           && read("maxValue", m_maxValue, "Threshold node get max value failed!")
           && read("thresholdType", m_thresholdType, "Threshold node get type failed!");
}

int ThresholdNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("Threshold node inputNames size < 1!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("Threshold node pop input data failed!");
    cv::threshold(image, image, m_thresh, m_maxValue, m_thresholdType);
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

/// Dilates an image, in place.
/// Input: an image (popped). Output: that image.
class DilateNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Dilate; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    static constexpr int kCentre = -1;

    int m_shapeType = cv::MORPH_RECT;
    cv::Size m_kernelSize;
    cv::Point m_anchor; ///< Only shapes a cross: the kernel is always applied about its centre.
};

bool DilateNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"anchorX", kCentre}, {"anchorY", kCentre}}, {"shapeType", "kHeight", "kWidth"}))
        return reject("Dilate node init param failed!!");
    return read("shapeType", m_shapeType, "Dilate node get shape failed!")
           && read("kWidth", m_kernelSize.width, "Dilate node get ksize width value failed!")
           && read("kHeight", m_kernelSize.height, "Dilate node get ksize height failed!")
           && read("anchorX", m_anchor.x, "Dilate node get anchorX failed!")
           && read("anchorY", m_anchor.y, "Dilate node get anchorY failed!");
}

int DilateNode::forwrad(DataStream* data) try {
    constexpr int kMaxKernelArea = 1 << 20; // every element of the kernel may be visited for every pixel
    if (inputNames.empty())
        return fail("Dilate node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("Dilate node pop input data failed!");
    const cv::Size2d reach = m_kernelSize;
    if (std::max(reach.width, reach.height) > kMaxShortSide || reach.area() > kMaxKernelArea)
        return fail("Dilate node ksize is too large!");
    requireWorkableSize(image.cols + reach.width, image.rows + reach.height, image.type());

    // Isolated, or a view would take values from the pixels that were cropped away.
    cv::dilate(image, image, cv::getStructuringElement(m_shapeType, m_kernelSize, m_anchor), {kCentre, kCentre}, 1,
               cv::BORDER_CONSTANT | cv::BORDER_ISOLATED);
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<ConvertToNode> convertToFactory(NodeType_ConvertTo);
const FactoryItem_Node<NormalizeByChannelNode> normalizeByChannelFactory(NodeType_NormalizeByChannel);
const FactoryItem_Node<CvArithmeticNode> cvArithmeticFactory(NodeType_CvArithmetic);
const FactoryItem_Node<ThresholdNode> thresholdFactory(NodeType_Threshold);
const FactoryItem_Node<DilateNode> dilateFactory(NodeType_Dilate);

} // namespace
} // namespace lumvara
