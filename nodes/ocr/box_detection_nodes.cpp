// The nodes that turn the probability map of a text-detection model into outlines.
#include "framework/memory.h"
#include "framework/node_registry.h"
#include "nodes/ocr/text_box_extractor.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace lumvara {
namespace {

IntThreeDimVec outlinesOf(const std::vector<TextBoxInfo>& boxes) {
    IntThreeDimVec outlines;
    outlines.reserve(boxes.size());
    for (const TextBoxInfo& box : boxes) {
        std::vector<IntVec>& outline = outlines.emplace_back();
        outline.reserve(box.points.size());
        for (const cv::Point& point : box.points)
            outline.push_back({point.x, point.y});
    }
    return outlines;
}

/// How the source image became the model's input: it was scaled, then padded at the right and the bottom.
struct Fit {
    cv::Size source;
    float scale;
    cv::Size2d padding; ///< Whole numbers, but a stray scale may put them beyond any integer.
};

/// A side after scaling, by the arithmetic of the resize nodes.
double scaledSide(int side, float scale) {
    return std::trunc(side * static_cast<double>(scale));
}

/// False for NaN too.
bool within(double side, int limit) {
    return side >= 0 && side <= limit;
}

/// Undoes the fit on the model's output. Empty when no pixel is left; throws when the fit cannot be that of this map.
cv::Mat restoreMap(const cv::Mat& map, const Fit& fit) {
    if (fit.source.empty())
        throw std::invalid_argument("the source record is no image");
    const cv::Size2d content = cv::Size2d(map.cols, map.rows) - fit.padding;
    if (!within(content.width, map.cols) || !within(content.height, map.rows))
        throw std::invalid_argument("the padding does not fit the map");

    const cv::Size2d size(std::trunc(content.width / fit.scale), std::trunc(content.height / fit.scale));
    if (!within(size.width, INT_MAX) || !within(size.height, INT_MAX))
        throw std::invalid_argument("the scale is out of range");
    if (size.empty())
        return {};

    cv::Mat restored = map(cv::Rect({0, 0}, cv::Size(content)));
    if (size != content) {
        const NewHandlerGuard guard;
        cv::resize(restored, restored, cv::Size(size), 0, 0, cv::INTER_LINEAR);
    }
    return restored;
}

/// What the two detection nodes share: their keys, and the way from the map to the source image.
class BoxDetectNode : public Node {
protected:
    struct KeyMessages {
        const char* boxThresh;
        const char* scoreThresh;
        const char* unclipRatio;
        const char* maxCandidates;
        const char* minSize;
        const char* narrowSize;
        const char* usePoly;
    };

    struct InputMessages {
        const char* tooFewInputs;
        const char* noMap;
        const char* noRecord; ///< It says "pop", as hosts and log readers know it, though the record stays.
    };

    /// Declares the shared keys beside the node's own `defaults`, and reads the shared ones.
    bool readParams(const NodeConfig& config, JsonMap defaults, const KeyMessages& messages);

    /// The opening of `forwrad`: pops the map and reads the size of the source image's record, which stays.
    int takeInputs(DataStream& data, const InputMessages& messages, cv::Mat& map, cv::Size& source) const;

    /// Publishes the outlines, with their left ends moved `leftMargin` pixels further out.
    int processOutput(DataStream& data, const cv::Mat& map, const Fit& fit, int leftMargin,
                      const char* exceptionFormat) const;

private:
    TextBoxParams m_params;
};

bool BoxDetectNode::readParams(const NodeConfig& config, JsonMap defaults, const KeyMessages& messages) {
    const TextBoxParams usual;
    defaults.insert({{"boxThresh", usual.boxThresh},
                     {"scoreThresh", usual.scoreThresh},
                     {"unclipRatio", usual.unclipRatio},
                     {"maxCandidates", usual.maxCandidates},
                     {"minSize", usual.minSize},
                     {"narrowSize", usual.narrowSize},
                     {"usePoly", usual.usePoly}});
    parseConfig(config, std::move(defaults));
    return read("boxThresh", m_params.boxThresh, messages.boxThresh)
           && read("scoreThresh", m_params.scoreThresh, messages.scoreThresh)
           && read("unclipRatio", m_params.unclipRatio, messages.unclipRatio)
           && read("maxCandidates", m_params.maxCandidates, messages.maxCandidates)
           && read("minSize", m_params.minSize, messages.minSize)
           && read("narrowSize", m_params.narrowSize, messages.narrowSize)
           && read("usePoly", m_params.usePoly, messages.usePoly);
}

int BoxDetectNode::takeInputs(DataStream& data, const InputMessages& messages, cv::Mat& map, cv::Size& source) const {
    if (inputNames.size() < 2)
        return fail(messages.tooFewInputs);
    if (!data.popMat(inputNames[0], map))
        return fail(messages.noMap);
    const auto* record = data.find<InputData>(inputNames[1]);
    if (!record)
        return fail(messages.noRecord);
    source = {record->width, record->height};
    return StatusCode_Ok;
}

int BoxDetectNode::processOutput(DataStream& data, const cv::Mat& map, const Fit& fit, int leftMargin,
                                 const char* exceptionFormat) const try {
    std::vector<TextBoxInfo> boxes;
    if (const cv::Mat restored = restoreMap(map, fit); !restored.empty())
        boxes = TextBoxExtractor::detectBoxes(restored, fit.source, m_params);
    for (TextBoxInfo& box : boxes) {
        for (cv::Point* leftEnd : {&box.points.front(), &box.points.back()})
            leftEnd->x = std::max(leftEnd->x - leftMargin, 0);
    }
    std::ranges::reverse(boxes); // Contours come from the bottom of the page upwards.
    return publish(data, outlinesOf(boxes));
} catch (...) {
    return reportCurrentException(errorMsg.get(), exceptionFormat, functionName("processOutput"));
}

/// Finds the text regions for a model that saw the image scaled and padded to a square of 960 pixels.
/// Inputs: the map (popped), the source image's record (kept). Output: outlines in pixels of the source.
class OcrBoxDetectPostNode final : public BoxDetectNode {
public:
    NodeType getNodeType() const override { return NodeType_OcrBoxDetectPost; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    static constexpr double kModelSide = 960;
    static constexpr int kLeftMargin = 5;
};

bool OcrBoxDetectPostNode::init(const NodeConfig& config) {
    return readParams(config, {},
                      {.boxThresh = "OcrBoxDetectPost node get boxThresh failed!",
                       .scoreThresh = "OcrBoxDetectPost node get scoreThresh failed!",
                       .unclipRatio = "OcrBoxDetectPost node get unclipRatio failed!",
                       .maxCandidates = "OcrBoxDetectPost node get maxCandidates failed!",
                       .minSize = "OcrBoxDetectPost node get minSize failed!",
                       .narrowSize = "OcrBoxDetectPost node get narrowSize failed!",
                       .usePoly = "OcrBoxDetectPost node get usePoly failed!"});
}

int OcrBoxDetectPostNode::forwrad(DataStream* data) try {
    cv::Mat map;
    cv::Size source;
    const int status = takeInputs(*data,
                                  {.tooFewInputs = "OcrBoxDetectPostNode node inputNames size < 2!",
                                   .noMap = "OcrBoxDetectPostNode node pop mat data failed!",
                                   .noRecord = "OcrBoxDetectPostNode node pop input data failed!"},
                                  map, source);
    if (status != StatusCode_Ok)
        return status;

    const auto scale = static_cast<float>(kModelSide / std::max({source.width, source.height, 1}));
    const cv::Size2d padding = source.width > source.height
                                   ? cv::Size2d(0, kModelSide - scaledSide(source.height, scale))
                                   : cv::Size2d(kModelSide - scaledSide(source.width, scale), 0);
    return processOutput(*data, map, {source, scale, padding}, kLeftMargin,
                         "OcrBoxDetectPostNode node has exception: %s");
} catch (...) {
    return failWithCurrentException();
}

/// Finds the text regions for a model of any input size, by the scale that a resize node published in this run.
/// Inputs: the map (popped), the source image's record (kept), the image that the model saw (popped).
/// Output: outlines in pixels of the source.
class OcrBoxDetectDynamicPostNode final : public BoxDetectNode {
public:
    NodeType getNodeType() const override { return NodeType_OcrBoxDetectDynamicPost; }
    bool init(const NodeConfig& config) override;
    int beforeRun(DataStream* runParams) override;
    int forwrad(DataStream* data) override;

private:
    std::string m_runtimeResizescale;
    float m_resizeScale = 1;
};

bool OcrBoxDetectDynamicPostNode::init(const NodeConfig& config) {
    return readParams(config, {{"runtimeResizescale", ""}},
                      {.boxThresh = "OcrBoxDetectDynamicPostNode node get boxThresh failed!",
                       .scoreThresh = "OcrBoxDetectDynamicPostNode node get scoreThresh failed!",
                       .unclipRatio = "OcrBoxDetectDynamicPostNode node get unclipRatio failed!",
                       .maxCandidates = "OcrBoxDetectDynamicPostNode node get maxCandidates failed!",
                       .minSize = "OcrBoxDetectDynamicPostNode node get minSize failed!",
                       .narrowSize = "OcrBoxDetectDynamicPostNode node get narrowSize failed!",
                       .usePoly = "OcrBoxDetectDynamicPostNode node get usePoly failed!"})
           && read("runtimeResizescale", m_runtimeResizescale,
                   "OcrBoxDetectDynamicPostNode node get resize runtimescale failed!");
}

int OcrBoxDetectDynamicPostNode::beforeRun(DataStream* runParams) {
    // Without the scale the run stops, without a message.
    return runParams->get(m_runtimeResizescale, m_resizeScale) ? StatusCode_Ok : StatusCode_Failed;
}

int OcrBoxDetectDynamicPostNode::forwrad(DataStream* data) try {
    cv::Mat map;
    cv::Size source;
    const int status = takeInputs(*data,
                                  {.tooFewInputs = "OcrBoxDetectDynamicPostNode node inputNames size < 2!",
                                   .noMap = "OcrBoxDetectDynamicPostNode node pop mat data failed!",
                                   .noRecord = "OcrBoxDetectDynamicPostNode node pop input data failed!"},
                                  map, source);
    if (status != StatusCode_Ok)
        return status;
    // The count admits two names; with only two, it is the restore matrix that is reported missing.
    cv::Mat modelInput;
    if (inputNames.size() < 3 || !data->popMat(inputNames[2], modelInput))
        return fail("OcrBoxDetectDynamicPostNode node pop restore mat data failed!");

    const cv::Size2d padding(modelInput.cols - scaledSide(source.width, m_resizeScale),
                             modelInput.rows - scaledSide(source.height, m_resizeScale));
    if (padding.width < 0 && padding.height < 0)
        return fail("OcrBoxDetectDynamicPostNode node get padding size error");
    return processOutput(*data, map, {source, m_resizeScale, padding}, 0,
                         "OcrBoxDetectDynamicPostNode node has exception: %s");
} catch (...) {
    return failWithCurrentException();
}

/// Finds the text regions of a bitmap that other nodes have made from the map.
/// Inputs: the map (popped), the bitmap (popped), the source image's record (kept, and only required to be there).
/// Output: outlines in pixels of the map.
class BoxesFromBitmapNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_BoxesFromBitmap; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    TextBoxParams m_params;
};

bool BoxesFromBitmapNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"boxThresh", "unclipRatio"}))
        return reject("BoxesFromBitmap node init param failed!!");
    // The bitmap is binary already, so here this key bounds the score.
    return read("boxThresh", m_params.scoreThresh, "BoxesFromBitmap node get boxThresh failed!")
           && read("unclipRatio", m_params.unclipRatio, "BoxesFromBitmap node get unclipRatio failed!");
}

int BoxesFromBitmapNode::forwrad(DataStream* data) try {
    if (inputNames.size() < 3)
        return fail("BoxesFromBitmap node inputNames size < 3!");
    cv::Mat map, bitmap;
    if (!data->popMat(inputNames[0], map))
        return fail("BoxesFromBitmap node pop pred mat data failed!");
    if (!data->popMat(inputNames[1], bitmap))
        return fail("BoxesFromBitmap node pop dilated mat data failed!");
    if (!data->find<InputData>(inputNames[2]))
        return fail("BoxesFromBitmap node get src image data failed!");
    return publish(*data, outlinesOf(TextBoxExtractor::boxesFromBitmap(map, bitmap, m_params)));
} catch (...) {
    return failWithCurrentException("BoxesFromBitmap node has exception: %s");
}

const FactoryItem_Node<OcrBoxDetectPostNode> boxDetectFactory(NodeType_OcrBoxDetectPost);
const FactoryItem_Node<OcrBoxDetectDynamicPostNode> dynamicBoxDetectFactory(NodeType_OcrBoxDetectDynamicPost);
const FactoryItem_Node<BoxesFromBitmapNode> boxesFromBitmapFactory(NodeType_BoxesFromBitmap);

} // namespace
} // namespace lumvara
