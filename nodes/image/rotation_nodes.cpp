// The nodes that rotate an image onto a canvas large enough for all of it.
#include "framework/node_registry.h"
#include "nodes/image/record_image.h"
#include "nodes/image/size_limits.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace lumvara {
namespace {

/// Turns counter-clockwise by a finite angle. `result` may be `source`.
void rotateOntoCanvas(const cv::Mat& source, cv::Mat& result, float degrees) {
    // The cosine of a quarter turn is not quite 0, so a side can come out a pixel longer. Callers expect that pixel.
    const double radians = degrees * std::numbers::pi / 180;
    const double sine = std::abs(std::sin(radians));
    const double cosine = std::abs(std::cos(radians));
    const cv::Size2d canvas(std::ceil(source.cols * cosine + source.rows * sine),
                            std::ceil(source.rows * cosine + source.cols * sine));
    requireWorkableSize(canvas.width, canvas.height, source.type());

    const cv::Point centre(source.cols / 2, source.rows / 2);
    cv::Mat_<double> matrix = cv::getRotationMatrix2D(centre, degrees, 1);
    matrix(0, 2) += (canvas.width - source.cols) * 0.5;
    matrix(1, 2) += (canvas.height - source.rows) * 0.5;
    cv::warpAffine(source, result, matrix, canvas);
}

/// Turns the direction of a line into the smaller turn that levels it. Exactly 180 and 270, and all angles outside
/// one full turn, stay as they are.
float foldAngle(float degrees) {
    if (degrees > 90 && degrees < 270 && degrees != 180)
        return degrees - 180;
    if (degrees > 270 && degrees < 360)
        return degrees - 360;
    return degrees;
}

/// Rotates an image, clockwise by default. In place when the canvas has the image's size.
/// Inputs: the angle in degrees (popped); an image (popped). Output: the rotated image.
class RotateMatNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_RotateMat; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    bool m_isClockWise = true;
};

bool RotateMatNode::init(const NodeConfig& config) {
    parseConfig(config, {{"isClockWise", true}});
    return read("isClockWise", m_isClockWise, "RotateMat node get isClockWise failed!");
}

int RotateMatNode::forwrad(DataStream* data) try {
    if (inputNames.size() < 2)
        return fail("RotateMat node inputNames size < 2!");
    float angle = 0;
    cv::Mat image;
    if (!data->popFloat(inputNames[0], angle) || !data->popMat(inputNames[1], image) || image.cols == 0
        || image.rows == 0)
        return fail("RotateMat node pop input data failed!");
    if (image.dims > 2)
        return fail("RotateMat node src image height or width error!");
    if (!std::isfinite(angle))
        return fail("RotateMat node angle is not finite!");
    rotateOntoCanvas(image, image, m_isClockWise ? -angle : angle);
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

/// Rotates the host's image counter-clockwise, straight from its record, by the folded angle.
/// Inputs: the angle in degrees (popped); a record (kept). Output: a new image.
class RotationNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Rotation; }
    int forwrad(DataStream* data) override;
};

int RotationNode::forwrad(DataStream* data) try {
    if (inputNames.size() < 2)
        return fail("Rotation node inputNames size < 2!");
    float angle = 0;
    if (!data->popFloat(inputNames[0], angle))
        return fail("Rotation node pop input data failed!");
    const auto* record = data->find<InputData>(inputNames[1]);
    if (!record)
        return fail("Rotation node get src image data failed!");
    if (record->width <= 0 || record->height <= 0)
        return fail("Rotation node src image height or width error!");
    const cv::Mat image = viewImage(*record);
    if (image.empty())
        return fail("Rotation node src image data is not an 8-bit image!");
    if (!std::isfinite(angle))
        return fail("Rotation node angle is not finite!");
    cv::Mat result;
    rotateOntoCanvas(image, result, foldAngle(angle));
    return publish(*data, std::move(result));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<RotateMatNode> rotateMatFactory(NodeType_RotateMat);
const FactoryItem_Node<RotationNode> rotationFactory(NodeType_Rotation);

} // namespace
} // namespace lumvara
