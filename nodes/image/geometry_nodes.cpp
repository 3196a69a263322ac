// The nodes that rectify, cut and join images.
#include "framework/node_registry.h"
#include "nodes/image/four_zeros.h"
#include "nodes/image/size_limits.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace lumvara {
namespace {

struct Quad {
    cv::Point2f topLeft, topRight, bottomRight, bottomLeft;
};

/// The longer of each two opposite edges, truncated.
cv::Size2d rectifiedSize(const Quad& quad) {
    const double width = std::max(cv::norm(quad.bottomRight - quad.bottomLeft), cv::norm(quad.topLeft - quad.topRight));
    const double height =
        std::max(cv::norm(quad.topRight - quad.bottomRight), cv::norm(quad.topLeft - quad.bottomLeft));
    return {std::trunc(width), std::trunc(height)};
}

/// Whether a warp with a reflecting border could take minutes. It cannot unless the result dwarfs the image.
bool isTooSlowToReflect(cv::Size image, cv::Size2d result) {
    constexpr double kMaxSteps = 1 << 30;
    return !image.empty() && result.area() * kMaxShortSide / std::min(image.width, image.height) > kMaxSteps;
}

/// The matrix that maps the quadrilateral onto an upright rectangle at the origin.
cv::Mat rectifyingMatrix(const Quad& quad, cv::Size2f size, int solveMethod) {
    const cv::Point2f from[] = {quad.topLeft, quad.bottomLeft, quad.bottomRight, quad.topRight};
    const cv::Point2f to[] = {{0, 0}, {0, size.height}, {size.width, size.height}, {size.width, 0}};
    return cv::getPerspectiveTransform(from, to, solveMethod);
}

/// Rectifies a quadrilateral region of an image, and can pass its matrix on to later nodes as a run parameter.
/// Inputs: a float vector of four corners, clockwise from the top left (popped); an image (popped).
/// Output: a new image.
class PerspectiveTransformNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_PerspectiveTransform; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;
    int afterRun(DataStream* runParams) override;

private:
    int m_interpolationFlag = cv::INTER_LINEAR;
    int m_borderType = cv::BORDER_CONSTANT;
    int m_decomp = cv::DECOMP_LU;
    cv::Mat m_matrix; ///< Of the last successful run.
    cv::Scalar m_borderValue;
    std::string m_runtimePerspectiveMatrix;
};

bool PerspectiveTransformNode::init(const NodeConfig& config) {
    parseConfig(config, {{"interpolationFlag", cv::INTER_LINEAR},
                         {"borderType", cv::BORDER_CONSTANT},
                         {"decomp", cv::DECOMP_LU},
                         {"scalarArray", fourZeros()},
                         {"runtimePerspectiveMatrix", ""}});
    // "boder" as hosts and log readers know it.
    return read("interpolationFlag", m_interpolationFlag, "PerspectiveTransform node get perspTfFlag failed!")
           && read("borderType", m_borderType, "PerspectiveTransform node get boderType failed!")
           && read("decomp", m_decomp, "PerspectiveTransform node get decomp failed!")
           && read("scalarArray", m_borderValue, "PerspectiveTransform node get scalarArray failed!")
           && read("runtimePerspectiveMatrix", m_runtimePerspectiveMatrix,
                   "PerspectiveTransform node get resize runtimescale failed!");
}

int PerspectiveTransformNode::forwrad(DataStream* data) try {
    constexpr int kCoordinateCount = 8;
    if (inputNames.size() < 2)
        return fail("PerspectiveTransform node inputNames size < 2!");
    FloatVec xy;
    if (!data->pop(inputNames[0], xy))
        return fail("PerspectiveTransform node pop pData failed!");
    cv::Mat image;
    if (!data->popMat(inputNames[1], image))
        return fail("PerspectiveTransform node pop input data failed!");
    if (xy.size() < kCoordinateCount)
        return fail("PerspectiveTransform pData size is less than 8!");
    if (!std::all_of(xy.begin(), xy.begin() + kCoordinateCount, [](float value) { return std::isfinite(value); }))
        return fail("PerspectiveTransform pData is not finite!");

    const Quad quad{{xy[0], xy[1]}, {xy[2], xy[3]}, {xy[4], xy[5]}, {xy[6], xy[7]}};
    const cv::Size2d size = rectifiedSize(quad);
    if (size.empty())
        return fail("PerspectiveTransform node width or height is less than 1!");
    requireWorkableSize(size.width, size.height, image.type());
    if (isReflecting(m_borderType) && isTooSlowToReflect(image.size(), size))
        return fail("PerspectiveTransform node size is too large for a reflecting border!");

    const cv::Mat matrix = rectifyingMatrix(quad, size, m_decomp);
    cv::Mat result;
    // A transparent border leaves pixels unwritten, and they must not show what the memory held before.
    if ((m_borderType & ~cv::BORDER_ISOLATED) == cv::BORDER_TRANSPARENT)
        result = cv::Mat::zeros(size, image.type());
    cv::warpPerspective(image, result, matrix, size, m_interpolationFlag, m_borderType, m_borderValue);
    m_matrix = matrix;
    return publish(*data, std::move(result));
} catch (...) {
    return failWithCurrentException();
}

int PerspectiveTransformNode::afterRun(DataStream* runParams) {
    if (!m_runtimePerspectiveMatrix.empty())
        runParams->push(m_runtimePerspectiveMatrix, m_matrix);
    return StatusCode_Ok;
}

cv::Rect centredRect(cv::Size image, cv::Size size) {
    return {{image.width / 2 - size.width / 2, image.height / 2 - size.height / 2}, size};
}

bool cutsAllAway(double before, double behind) {
    return std::abs(before + behind - 1) < 0.000001;
}

/// What is left of a side when these shares are cut from its ends. Nothing when that does not lie inside it.
std::optional<cv::Range> trimSide(int side, double before, double behind) {
    const double start = std::trunc(before * side);
    const double length = std::trunc(side - (before + behind) * side);
    const bool inside = start >= 0 && length >= 0 && start + length <= side;
    if (!inside)
        return std::nullopt;
    return cv::Range(static_cast<int>(start), static_cast<int>(start + length));
}

/// Cuts a rectangle out of an image: a centred one of a fixed size, or what is left when each side is trimmed.
/// Input: an image (popped, unless "needPopData" is off). Output: a view that shares its pixels.
class CropNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Crop; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    enum class Mode : int { Centred = 0, SideRatios = 1 };

    int crop(DataStream& data, const cv::Mat& image) const;

    cv::Scalar m_sideRatio; ///< Top, bottom, left, right.
    cv::Size m_size;
    Mode m_mode = Mode::Centred;
    bool m_needPopData = true;
};

bool CropNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"sideRatio", fourZeros()}, {"width", 0}, {"height", 0}, {"needPopData", true}},
                     {"cropMode"}))
        return reject("CropNode node init param failed!!");
    const bool allRead = read("width", m_size.width, "CropNode node get width failed!")
                         && read("height", m_size.height, "CropNode node get height failed!")
                         && read("cropMode", m_mode, "CropNode node get mode failed!")
                         && read("needPopData", m_needPopData, "CropNode node get pop param failed!")
                         // "freeRatio" for this key, as hosts and log readers know it.
                         && read("sideRatio", m_sideRatio, "CropNode node get freeRatio failed!");
    if (allRead && m_mode == Mode::Centred && m_size.height == 0)
        return reject("CropNode node get param error!");
    return allRead;
}

int CropNode::crop(DataStream& data, const cv::Mat& image) const {
    // Both the size and the ratios are checked, whichever of them the mode uses.
    const auto& [top, bottom, left, right] = m_sideRatio.val;
    if (image.cols < m_size.width || image.rows < m_size.height || cutsAllAway(top, bottom) || cutsAllAway(left, right))
        return StatusCode_Failed; // without a message
    if (m_mode == Mode::Centred)
        return publish(data, image(centredRect(image.size(), m_size)));
    if (m_mode != Mode::SideRatios)
        return StatusCode_Failed; // without a message

    const auto rows = trimSide(image.rows, top, bottom);
    const auto cols = trimSide(image.cols, left, right);
    if (!rows || !cols)
        return fail("CropNode node sideRatio rect is not inside the image!");
    return publish(data, image(cv::Rect(cols->start, rows->start, cols->size(), rows->size())));
}

int CropNode::forwrad(DataStream* data) try {
    // "Crop node" here and "CropNode node" below, as hosts and log readers know them.
    if (inputNames.empty())
        return fail("Crop node inputNames size is 0!");
    cv::Mat image;
    if (m_needPopData && !data->popMat(inputNames[0], image))
        return fail("CropNode node pop input data failed!");
    if (!m_needPopData && !data->getMat(inputNames[0], image))
        return fail("CropNode node get input data failed!");
    return crop(*data, image);
} catch (...) {
    return failWithCurrentException();
}

/// Joins images top to bottom or left to right.
/// Inputs: any number of images (popped). Output: a new image.
class ConcatNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Concat; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    enum class Mode : int { Vertical = 0, Horizontal = 1 };

    Mode m_mode = Mode::Vertical;
};

bool ConcatNode::init(const NodeConfig& config) {
    // The crop node's name, as hosts and log readers know it.
    if (!parseConfig(config, {}, {"concatMode"}))
        return reject("CropNode node init param failed!!");
    return read("concatMode", m_mode, "CropNode node get mode failed!");
}

int ConcatNode::forwrad(DataStream* data) try {
    MatVec images;
    for (const std::string& inputName : inputNames) {
        if (!data->popMat(inputName, images.emplace_back()))
            return fail("ConcatNode pop input data failed![%s]", inputName);
    }
    cv::Mat result;
    if (m_mode == Mode::Vertical)
        cv::vconcat(images, result);
    else if (m_mode == Mode::Horizontal)
        cv::hconcat(images, result);
    else
        return StatusCode_Failed; // without a message
    return publish(*data, std::move(result));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<PerspectiveTransformNode> perspectiveTransformFactory(NodeType_PerspectiveTransform);
const FactoryItem_Node<CropNode> cropFactory(NodeType_Crop);
const FactoryItem_Node<ConcatNode> concatFactory(NodeType_Concat);

} // namespace
} // namespace lumvara
