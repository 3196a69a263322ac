// The nodes that change how an image's channels are arranged.
#include "framework/memory.h"
#include "framework/node_registry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <optional>

namespace lumvara {
namespace {

enum class Color { Rgb, Rgba, Bgr, Bgra, Gray };

struct ColorName {
    std::string_view name;
    Color color;
};

constexpr ColorName colorNameTable[] = {
    {"RGB", Color::Rgb}, {"RGBA", Color::Rgba}, {"BGR", Color::Bgr}, {"BGRA", Color::Bgra}, {"GRAY", Color::Gray},
};

struct ColorConversion {
    Color target;
    int channels;
    std::optional<cv::ColorConversionCodes> code; ///< None when the image has the target layout already.
};

/// An image does not know its layout: one channel is taken as grey, three as RGB and four as BGRA.
// clang-format off
constexpr ColorConversion colorConversionTable[] = {
    {Color::Gray, 1, std::nullopt},
    {Color::Rgb,  1, cv::COLOR_GRAY2RGB},
    {Color::Rgba, 1, cv::COLOR_GRAY2RGBA},
    {Color::Bgr,  1, cv::COLOR_GRAY2BGR},
    {Color::Bgra, 1, cv::COLOR_GRAY2BGRA},
    {Color::Gray, 3, cv::COLOR_RGB2GRAY},
    {Color::Rgb,  3, std::nullopt},
    {Color::Rgba, 3, cv::COLOR_RGB2RGBA},
    {Color::Bgr,  3, cv::COLOR_RGB2BGR},
    {Color::Bgra, 3, cv::COLOR_RGB2BGRA},
    {Color::Gray, 4, cv::COLOR_BGRA2GRAY},
    {Color::Rgb,  4, cv::COLOR_BGRA2RGB},
    {Color::Rgba, 4, cv::COLOR_BGRA2RGBA},
    {Color::Bgr,  4, cv::COLOR_BGRA2BGR},
    {Color::Bgra, 4, std::nullopt},
};
// clang-format on

/// An unknown name means RGB.
Color findColor(std::string_view name) {
    const auto* row = std::ranges::find(colorNameTable, name, &ColorName::name);
    return row == std::end(colorNameTable) ? Color::Rgb : row->color;
}

const ColorConversion* findConversion(Color target, int channels) {
    const auto* row = std::ranges::find_if(colorConversionTable, [&](const ColorConversion& conversion) {
        return conversion.target == target && conversion.channels == channels;
    });
    return row == std::end(colorConversionTable) ? nullptr : row;
}

/// Converts an image to a named colour layout. In place when the channel count stays.
/// Input: an image (popped). Output: the converted image.
class CvtColorNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_CvtColor; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    std::string m_colorName;
};

bool CvtColorNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"code"}))
        return reject("CvtColor node init param failed!!");
    return read("code", m_colorName, "CvtColor node get dsecn failed!"); // "dsecn" as hosts and log readers know it
}

int CvtColorNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("CvtColor node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("CvtColor node pop input data failed!");
    const ColorConversion* conversion = findConversion(findColor(m_colorName), image.channels());
    if (!conversion)
        return fail("CvtColor node color type invalid!");

    // A second header for the same pixels: given one object twice, OpenCV copies the image first.
    cv::Mat result = image;
    if (conversion->code) {
        const NewHandlerGuard guard;
        cv::cvtColor(image, result, *conversion->code);
    }
    return publish(*data, std::move(result));
} catch (...) {
    return failWithCurrentException("CvtColor node has exception: %s");
}

/// A float matrix of the image's shape whose memory holds one channel after the other.
cv::Mat toPlanarFloats(const cv::Mat& image) {
    cv::Mat result(image.rows, image.cols, CV_32FC(image.channels()));
    if (image.empty())
        return result;
    MatVec targets;
    for (int channel = 0; channel < image.channels(); ++channel)
        targets.emplace_back(image.size(), CV_32F, result.ptr<float>() + channel * image.total());

    // Floats are split straight into the result. Any other type gets planes of its own, which are then converted.
    MatVec planes = targets;
    cv::split(image, planes.data());
    for (std::size_t channel = 0; channel < planes.size(); ++channel)
        planes[channel].convertTo(targets[channel], CV_32F);
    return result;
}

/// Rewrites an image from interleaved to planar order, as floats, for a model that takes its channels first.
/// Input: an image (popped). Output: a new matrix with the same rows, columns and channel count.
class TransposeNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Transpose; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;
};

bool TransposeNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"count"}))
        return reject("Transpose node init param failed!!");
    int count = 0; // must be given, yet changes nothing
    return read("count", count, "Transpose node get count name failed!");
}

int TransposeNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("Transpose node inputNames size < 1!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("Transpose node pop input data failed!");
    return publish(*data, toPlanarFloats(image));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<CvtColorNode> cvtColorFactory(NodeType_CvtColor);
const FactoryItem_Node<TransposeNode> transposeFactory(NodeType_Transpose);

} // namespace
} // namespace lumvara
