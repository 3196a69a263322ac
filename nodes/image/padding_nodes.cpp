#include "framework/memory.h"
#include "framework/node_registry.h"
#include "nodes/image/four_zeros.h"
#include "nodes/image/size_limits.h"

#include <opencv2/core.hpp>

#include <stdexcept>

namespace lumvara {
namespace {

/// Where the padding goes. Any other value adds none.
enum class Placement : int { Centred = 0, BottomRight = 1, TopLeft = 2 };

/// The padding before and behind an image, along one axis.
struct Margins {
    int before = 0;
    int behind = 0;
};

Margins place(int padding, Placement placement) {
    switch (placement) {
    case Placement::Centred:
        return {padding / 2, padding - padding / 2};
    case Placement::BottomRight:
        return {0, padding};
    case Placement::TopLeft:
        return {padding, 0};
    }
    return {};
}

/// The settings that all padding nodes have.
struct Border {
    /// Widens and heightens the image by `padding`.
    void addTo(cv::Mat& image, cv::Size padding) const;

    int type = cv::BORDER_CONSTANT;
    Placement placement = Placement::Centred;
    cv::Scalar value;
};

void Border::addTo(cv::Mat& image, cv::Size padding) const {
    const auto [top, bottom] = place(padding.height, placement);
    const auto [left, right] = place(padding.width, placement);
    const cv::Size2d added(left + right, top + bottom);
    requireWorkableSize(image.cols + added.width, image.rows + added.height, image.type());

    const double widest = std::max(added.width, added.height);
    if (image.empty() && widest > 0) {
        if ((type & ~cv::BORDER_ISOLATED) != cv::BORDER_CONSTANT)
            throw std::invalid_argument("an empty image has no pixels to make a border of!");
        // A matrix that never had pixels has no element size, and OpenCV would leave its border unwritten.
        image = cv::Mat(image.rows, image.cols, image.type());
    }
    if (widest > kMaxShortSide && isReflecting(type))
        throw std::length_error("padding is too large for a reflecting border!");

    // Isolated, or the border of a view would bring back the pixels that were cropped away.
    const NewHandlerGuard guard;
    cv::copyMakeBorder(image, image, top, bottom, left, right, type | cv::BORDER_ISOLATED, value);
}

/// All that the two nodes with a target size do.
class PaddingNodeBase : public Node {
public:
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    bool readSide(const char* key, int& side, const char* message) {
        return read(key, side, message) && (side != 0 || reject(message));
    }

    int m_width = 0;
    int m_height = 0;
    Border m_border;
    bool m_isDynamicWidth = false;
    bool m_isDynamicHeight = false;
};

bool PaddingNodeBase::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"scalarArray", fourZeros()}, {"isDynamicHeight", false}, {"isDynamicWidth", false}},
                     {"width", "height", "borderType", "makeBorderType"}))
        return reject("Padding node init param failed!!");
    // "boder" as hosts and log readers know it.
    const bool allRead = readSide("width", m_width, "Padding node get padding width failed!")
                         && readSide("height", m_height, "Padding node get padding height failed!")
                         && read("borderType", m_border.type, "Padding node get boder type failed!")
                         && read("makeBorderType", m_border.placement, "Padding node get makeBoderType failed!")
                         && read("scalarArray", m_border.value, "Padding node get scalar array failed!");
    if (!allRead || getNodeType() != NodeType_PaddingFilterMin)
        return allRead;
    return read("isDynamicHeight", m_isDynamicHeight, "Padding node get isDynamicHeight failed!")
           && read("isDynamicWidth", m_isDynamicWidth, "Padding node get isDynamicWidth failed!");
}

int PaddingNodeBase::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("Padding node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("Padding node pop input data failed!");

    const bool tooWide = image.cols > m_width;
    const bool tooHigh = image.rows > m_height;
    if ((tooWide && m_isDynamicWidth) || (tooHigh && m_isDynamicHeight))
        return publish(*data, std::move(image));
    if (tooWide || tooHigh)
        return fail(StatusCode_InvalidInput, "Padding node input size param error!");
    m_border.addTo(image, cv::Size(m_width, m_height) - image.size());
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

/// Pads an image up to a fixed size.
/// Input: an image (popped). Output: the padded image.
class PaddingNode final : public PaddingNodeBase {
public:
    NodeType getNodeType() const override { return NodeType_Padding; }
};

/// A `PaddingNode` that lets an image through, with no padding at all, when it exceeds a side marked as dynamic.
/// Input: an image (popped). Output: that image, padded or not.
class PaddingFilterMinNode final : public PaddingNodeBase {
public:
    NodeType getNodeType() const override { return NodeType_PaddingFilterMin; }
};

/// A negative `multiple` gives a negative padding, which OpenCV refuses.
int paddingToMultiple(int side, int multiple) {
    const int remainder = side % multiple;
    return remainder == 0 ? 0 : cv::saturate_cast<int>(std::int64_t{multiple} - remainder);
}

/// Pads each side of an image up to the next multiple of a number.
/// Input: an image (popped). Output: the padded image.
class PaddingFixedMultipleNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_PaddingFixedMultiple; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int m_fixedMultiple = 1;
    Border m_border;
};

// Its messages name it "PaddingDynamicDataNode", and spell "boder", as hosts and log readers know them.
bool PaddingFixedMultipleNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"scalarArray", fourZeros()}}, {"fixedMultiple", "borderType", "makeBorderType"}))
        return reject("PaddingDynamicDataNode node init param failed!!");
    if (!configParser->getInt("fixedMultiple", m_fixedMultiple) || m_fixedMultiple == 0)
        return reject("PaddingDynamicDataNode node get padding dataMultiple failed!");
    return read("borderType", m_border.type, "PaddingDynamicDataNode node get boder type failed!")
           && read("makeBorderType", m_border.placement, "PaddingDynamicDataNode node get makeBoderType failed!")
           && read("scalarArray", m_border.value, "PaddingDynamicDataNode node get scalar array failed!");
}

int PaddingFixedMultipleNode::forwrad(DataStream* data) try {
    // "PaddingDynamicDataNode" and the stray comma, as hosts and log readers know them.
    if (inputNames.empty())
        return fail("PaddingDynamicDataNode node inputNames size is 0!");
    cv::Mat image;
    if (!data->popMat(inputNames[0], image))
        return fail("PaddingDynamicDataNode node pop input data failed!");
    if (image.rows < 1 || image.cols < 1)
        return fail(StatusCode_InvalidInput, "PaddingDynamicDataNode node input size param error ,is 0!");
    m_border.addTo(image,
                   {paddingToMultiple(image.cols, m_fixedMultiple), paddingToMultiple(image.rows, m_fixedMultiple)});
    return publish(*data, std::move(image));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<PaddingNode> paddingFactory(NodeType_Padding);
const FactoryItem_Node<PaddingFilterMinNode> paddingFilterMinFactory(NodeType_PaddingFilterMin);
const FactoryItem_Node<PaddingFixedMultipleNode> paddingFixedMultipleFactory(NodeType_PaddingFixedMultiple);

} // namespace
} // namespace lumvara
