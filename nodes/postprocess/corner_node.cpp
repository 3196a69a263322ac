#include "framework/node_registry.h"

namespace lumvara {
namespace {

/// Four corners as x and y, then the scores for and against there being a document.
constexpr std::size_t kScoreFor = 8;
constexpr std::size_t kScoreAgainst = 9;
constexpr std::size_t kValueCount = 10;

/// Without a document, the corners are those of the whole image and both scores are 0.
FloatVec cornersInPixels(FloatVec values, float width, float height) {
    if (!(values[kScoreFor] > values[kScoreAgainst]))
        return {0, 0, width, 0, width, height, 0, height, 0, 0};
    for (std::size_t x = 0; x < kScoreFor; x += 2) {
        values[x] *= width;
        values[x + 1] *= height;
    }
    return values;
}

/// Turns the corners of a document from fractions of the image's sides into pixels.
/// Inputs: a float vector of four corners and two scores (popped); the image's record (kept). Output: a float vector of
/// the same layout.
class QuardScannerPostNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_QuardScannerPost; }
    int forwrad(DataStream* data) override;
};

int QuardScannerPostNode::forwrad(DataStream* data) try {
    // Every message here begins "FloatArrayToRect", as hosts and log readers know it.
    if (inputNames.size() < 2)
        return fail("FloatArrayToRect node inputNames size < 2!");
    FloatVec values;
    if (!data->pop(inputNames[0], values))
        return fail("FloatArrayToRect node pop input data failed!");
    const auto* image = data->find<InputData>(inputNames[1]);
    if (!image)
        return fail("FloatArrayToRect node get src image data failed!");
    if (image->width < 1 || image->height < 1)
        return fail("FloatArrayToRect node width or height invalid!");
    if (values.size() != kValueCount)
        return fail("FloatArrayToRect node input data size != 10!");
    return publish(
        *data, cornersInPixels(std::move(values), static_cast<float>(image->width), static_cast<float>(image->height)));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<QuardScannerPostNode> quardScannerFactory(NodeType_QuardScannerPost);

} // namespace
} // namespace lumvara
