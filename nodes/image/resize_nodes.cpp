#include "framework/memory.h"
#include "framework/node_registry.h"
#include "nodes/image/size_limits.h"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace lumvara {
namespace {

/// Which side of the configured box an image is fitted to. Any other value stretches it to the box.
enum EqualProportionScale : int {
    EqualProportionScale_Auto = 0,
    EqualProportionScale_FixHeight = 1,
    EqualProportionScale_FixWidth = 2,
};

/// The size to resize to and the factor that led to it, or why there is none.
struct Fit {
    cv::Size size = {};
    float scale = 1;
    const char* fault = nullptr;
};

float factorOf(int target, int source) {
    return static_cast<float>(target) / static_cast<float>(source);
}

/// The factor has single precision and the exact product is truncated, so 100 x 32/50 is 63. Models are tuned to the
/// sizes that this gives.
int scaleSide(int side, float factor) {
    return static_cast<int>(std::clamp(side * static_cast<double>(factor), 0.0, double{INT_MAX}));
}

Fit fitToWidth(cv::Size source, int width) {
    const float scale = factorOf(width, source.width);
    return {{width, scaleSide(source.height, scale)}, scale};
}

Fit fitToHeight(cv::Size source, int height) {
    const float scale = factorOf(height, source.height);
    return {{scaleSide(source.width, scale), height}, scale};
}

/// As in `cv::resize`, the factors count only when the size is empty.
void resizeInPlace(cv::Mat& image, cv::Size size, double fx, double fy, int interpolation) {
    const cv::Size2d target = size.empty() ? cv::Size2d(image.cols * fx, image.rows * fy) : cv::Size2d(size);
    requireWorkableSize(target.width, target.height, image.type());
    // This one interpolation counts in 16.16 fixed point.
    if (interpolation == cv::INTER_NEAREST_EXACT
        && std::max<double>({target.width, target.height, 1.0 * image.cols, 1.0 * image.rows}) > kMaxShortSide)
        throw std::length_error("image size is too large for this interpolation!");
    const NewHandlerGuard guard;
    cv::resize(image, image, size, fx, fy, interpolation);
}

/// All that the two resize nodes do. They can pass their factor on to later nodes as a run parameter.
class ResizeNodeBase : public Node {
public:
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;
    int afterRun(DataStream* runParams) override;

private:
    bool hasScaleLimit() const { return getNodeType() == NodeType_ResizeLimitSize; }
    int limitSide(int side) const { return m_scaleLimitSize == 0 ? side : std::min(side, m_scaleLimitSize); }

    Fit chooseFit(cv::Size source) const;
    Fit fitFixedWidth(cv::Size source) const;
    Fit fitFixedHeight(cv::Size source) const;
    Fit fitBox(cv::Size source) const;

    int m_resizeWidth = 0;
    int m_resizeHeight = 0;
    int m_interpolationFlag = cv::INTER_LINEAR;
    EqualProportionScale m_scaleMode = EqualProportionScale_Auto;
    int m_scaleLimitSize = 0;
    double m_scaleFx = 0;
    double m_scaleFy = 0;
    float m_resizeScale = 1; ///< Of the last successful run.
    bool m_equalProportion = false;
    bool m_isIgnoreSmallImg = false;
    bool m_isUseMaxSideScale = true;
    std::string m_runtimeResizescale;
};

bool ResizeNodeBase::init(const NodeConfig& config) {
    JsonMap defaults = {{"equalProportionScaleMode", EqualProportionScale_Auto},
                        {"isIgnoreSmallImg", false},
                        {"isUseMaxSideScale", true},
                        {"scaleFx", 0},
                        {"scaleFy", 0},
                        {"interpolationFlag", cv::INTER_LINEAR},
                        {"scaleLimitSize", 0},
                        {"runtimeResizescale", ""}};
    if (!parseConfig(config, std::move(defaults), {"width", "height", "equalProportion"}))
        return reject("Resize node init param failed!!");
    const bool allRead =
        read("width", m_resizeWidth, "Resize node get resize width failed!")
        && read("height", m_resizeHeight, "Resize node get resize height failed!")
        && read("equalProportion", m_equalProportion, "Resize node get equalProportion failed!")
        && read("equalProportionScaleMode", m_scaleMode, "Resize node get equalProportionScaleMode failed!")
        && read("isIgnoreSmallImg", m_isIgnoreSmallImg, "Resize node get isIgnoreSmallImg failed!")
        && read("isUseMaxSideScale", m_isUseMaxSideScale, "Resize node get isUseMaxSideScale failed!")
        && read("scaleFx", m_scaleFx, "Resize node get scaleFx failed!")
        && read("scaleFy", m_scaleFy, "Resize node get scaleFy failed!")
        && read("interpolationFlag", m_interpolationFlag, "Resize node get resize tfFlag failed!")
        && (!hasScaleLimit() || read("scaleLimitSize", m_scaleLimitSize, "Resize node get scale limit failed!"))
        && read("runtimeResizescale", m_runtimeResizescale, "Resize node get resize runtimescale failed!");
    if (!allRead)
        return false;
    if (m_resizeWidth == 0 && m_resizeHeight == 0 && (m_scaleFx == 0 || m_scaleFy == 0))
        return reject("Resize node resizeHeight, resizeWidth, scaleFx or scaleFy equal to 0!");
    return true;
}

Fit ResizeNodeBase::chooseFit(cv::Size source) const {
    if (m_equalProportion) {
        switch (m_scaleMode) {
        case EqualProportionScale_Auto:
            return fitBox(source);
        case EqualProportionScale_FixHeight:
            return fitFixedHeight(source);
        case EqualProportionScale_FixWidth:
            return fitFixedWidth(source);
        }
    }
    return {.size = {m_resizeWidth, m_resizeHeight}};
}

Fit ResizeNodeBase::fitFixedWidth(cv::Size source) const {
    if (m_resizeWidth <= 0)
        return {.fault = "Resize node EqualProportionScale_FixWidth m_resizeWidth <= 0!"};
    Fit fit = fitToWidth(source, m_resizeWidth);
    if (fit.size.empty())
        return {.fault = "Resize node Mat data row Less than or equal to 0!"};
    fit.size.height = limitSide(fit.size.height);
    return fit;
}

Fit ResizeNodeBase::fitFixedHeight(cv::Size source) const {
    if (m_resizeHeight <= 0)
        return {.fault = "Resize node EqualProportionScale_FixHeight m_resizeHeight <= 0!"};
    Fit fit = fitToHeight(source, m_resizeHeight);
    if (fit.size.empty())
        return {.fault = "Resize node Mat data cols Less than or equal to 0!"};
    fit.size.width = limitSide(fit.size.width);
    return fit;
}

Fit ResizeNodeBase::fitBox(cv::Size source) const {
    if (m_resizeWidth <= 0 || m_resizeHeight <= 0)
        return {.fault = "Resize node EqualProportionScale_Auto m_resizeWidth or m_resizeHeight <= 0!"};
    const Fit byWidth = fitToWidth(source, m_resizeWidth);
    const Fit byHeight = fitToHeight(source, m_resizeHeight);
    const bool widthDecides = m_isUseMaxSideScale ? byWidth.scale < byHeight.scale : byWidth.scale > byHeight.scale;
    const Fit fit = widthDecides ? byWidth : byHeight;
    if (fit.size.empty())
        return {.fault = "Resize node Mat data row or cols Less than or equal to 0!"};
    return fit;
}

int ResizeNodeBase::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("Resize node inputNames size < 1!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image) || image.cols < 1 || image.rows < 1)
        return fail("Resize node pop input data failed!");

    Fit fit;
    if (!m_isIgnoreSmallImg || image.cols > m_resizeWidth || image.rows > m_resizeHeight) {
        fit = chooseFit(image.size());
        if (fit.fault)
            return fail(fit.fault);
        resizeInPlace(image, fit.size, m_scaleFx, m_scaleFy, m_interpolationFlag);
    }
    m_resizeScale = fit.scale;
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException(hasScaleLimit() ? "ResizeLimitSizeNode node has exception: %s"
                                                    : "Resize node has exception: %s");
}

int ResizeNodeBase::afterRun(DataStream* runParams) {
    if (!m_runtimeResizescale.empty())
        runParams->push(m_runtimeResizescale, m_resizeScale);
    return StatusCode_Ok;
}

/// Resizes an image to a fixed size, by two factors, or in proportion to fit a box.
/// Input: an image (popped). Output: the resized image.
class ResizeNode final : public ResizeNodeBase {
public:
    NodeType getNodeType() const override { return NodeType_Resize; }
};

/// A `ResizeNode` with a cap on the side that follows from a fixed width or height. The cap leaves the factor alone.
/// Input: an image (popped). Output: the resized image.
class ResizeLimitSizeNode final : public ResizeNodeBase {
public:
    NodeType getNodeType() const override { return NodeType_ResizeLimitSize; }
};

const FactoryItem_Node<ResizeNode> resizeFactory(NodeType_Resize);
const FactoryItem_Node<ResizeLimitSizeNode> resizeLimitSizeFactory(NodeType_ResizeLimitSize);

} // namespace
} // namespace lumvara
