// The nodes that find how a page or a text line is turned. Angles are in degrees.
#include "framework/node_registry.h"
#include "nodes/ocr/min_area_rect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace lumvara {
namespace {

using Outline = IntThreeDimVec::value_type;

struct Tilt {
    float angle;      ///< Positive when the outline falls to the right.
    float elongation; ///< Its long side over its short one.
};

bool isOutline(const Outline& outline) {
    return !outline.empty() && std::ranges::all_of(outline, [](const IntVec& point) { return point.size() >= 2; });
}

Tilt tiltOf(const Outline& outline) {
    std::vector<cv::Point2f> points;
    points.reserve(outline.size());
    for (const IntVec& point : outline)
        points.emplace_back(static_cast<float>(point[0]), static_cast<float>(point[1]));
    const cv::RotatedRect rect = minAreaRectOf(points);

    // The first corner is the lowest. Right of the centre, it ends a line that falls to the right, and the rectangle's
    // own angle is that of the side across the line.
    cv::Point2f corners[4];
    rect.points(corners);
    const auto [shorter, longer] = std::minmax(rect.size.width, rect.size.height);
    return {rect.center.x < corners[0].x ? rect.angle + 90 : rect.angle,
            shorter > 0 ? longer / shorter : std::numeric_limits<float>::infinity()};
}

/// The angles of the outlines that are long enough to have a direction; failing that, of the one that comes closest.
FloatVec anglesOf(const IntThreeDimVec& outlines) {
    constexpr float kLineElongation = 2.5F;
    std::vector<Tilt> tilts(outlines.size());
    std::ranges::transform(outlines, tilts.begin(), tiltOf);

    FloatVec angles;
    for (const Tilt& tilt : tilts) {
        if (tilt.elongation > kLineElongation)
            angles.push_back(tilt.angle);
    }
    if (angles.empty() && !tilts.empty())
        angles.push_back(std::ranges::max(tilts, {}, &Tilt::elongation).angle);
    return angles;
}

/// Measures the tilt of text lines.
/// Input: outlines (popped). Output: a float vector with the angles of the elongated ones.
class GetAnglesFromRectsNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_GetAnglesFromRects; }
    int forwrad(DataStream* data) override;
};

int GetAnglesFromRectsNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("GetAnglesFromRectsNode node inputNames size < 1!");
    IntThreeDimVec outlines;
    if (!data->pop(inputNames[0], outlines))
        return fail("GetAnglesFromRectsNode node pop input data failed!");
    if (!std::ranges::all_of(outlines, isOutline))
        return fail("GetAnglesFromRectsNode node box is not a list of points!");
    return publish(*data, anglesOf(outlines));
} catch (...) {
    return failWithCurrentException();
}

/// The first of the angles that are likeliest under the normal distribution of them all; 0 when there is none.
float mostRepresentative(const FloatVec& angles) {
    if (angles.empty())
        return 0;
    float sum = 0;
    float sumOfSquares = 0;
    for (const float angle : angles) {
        sum += angle;
        sumOfSquares += angle * angle;
    }
    const auto count = static_cast<float>(angles.size());
    const float mean = sum / count;
    const double deviation = std::sqrt(sumOfSquares / count - mean * mean);

    // Without any spread no density is a number, so none is greater than the first.
    const auto density = [&](float angle) {
        constexpr double kTwoPi = 2 * std::numbers::pi_v<float>;
        const float distance = angle - mean;
        const auto exponent = static_cast<float>(-(distance * distance) / (2 * deviation * deviation));
        return static_cast<float>(std::exp(exponent) / (deviation * std::sqrt(kTwoPi)));
    };
    return std::ranges::max(angles, {}, density);
}

/// Picks the angle that stands for a whole page.
/// Input: a float vector of angles (popped). Output: a number, which is one of them.
class FindMostRepresentativeAngleNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_FindMostRepresentativeAngle; }
    int forwrad(DataStream* data) override;
};

int FindMostRepresentativeAngleNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("FindMostRepresentativeAngle node inputNames size < 1!");
    FloatVec angles;
    if (!data->pop(inputNames[0], angles))
        return fail("FindMostRepresentativeAngle node pop input data failed!");
    return publish(*data, mostRepresentative(angles));
} catch (...) {
    return failWithCurrentException();
}

struct Verdict {
    std::size_t winner; ///< The class with the most votes.
    float score;        ///< Its mean score in the rows that voted for it.
};

bool isRectangular(const FloatTwoDimVec& rows) {
    return !rows.empty() && !rows[0].empty()
           && std::ranges::all_of(rows, [&](const FloatVec& row) { return row.size() == rows[0].size(); });
}

/// Every row votes for its best class. Each tie goes to the lower class.
Verdict vote(const FloatTwoDimVec& rows) {
    struct Tally {
        int votes = 0;
        float scores = 0;
    };
    std::vector<Tally> tallies(rows[0].size());
    for (const FloatVec& row : rows) {
        const auto best = std::ranges::max_element(row);
        Tally& tally = tallies[best - row.begin()];
        ++tally.votes;
        tally.scores += *best;
    }
    const auto winner = std::ranges::max_element(tallies, {}, &Tally::votes);
    return {static_cast<std::size_t>(winner - tallies.begin()), winner->scores / static_cast<float>(winner->votes)};
}

/// Lets the text lines of a page vote on its orientation.
/// Input: a float table with a row of four class scores per line (popped). Output: the float vector [angle, score].
class AngleNormalizeNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_AngleNormalize; }
    int forwrad(DataStream* data) override;
};

int AngleNormalizeNode::forwrad(DataStream* data) try {
    constexpr std::array<float, 4> kClassAngles{0, 90, 180, 270};
    if (inputNames.empty())
        return fail("AngleNormalizeNode node inputNames size < 1!");
    FloatTwoDimVec rows;
    if (!data->pop(inputNames[0], rows))
        return fail("AngleNormalizeNode node pop input data failed!");
    if (!isRectangular(rows))
        return fail("AngleNormalizeNode node input data is empty or ragged!");

    const Verdict verdict = vote(rows);
    if (verdict.winner >= kClassAngles.size())
        return fail("AngleNormalizeNode node Data out of bounds");
    return publish(*data, FloatVec{kClassAngles[verdict.winner], verdict.score});
} catch (...) {
    return failWithCurrentException();
}

/// Tells whether a text line is upside down.
/// Input: a tensor list whose first tensor holds the scores for upright and upside down (popped). Output: the number 0
/// or 180.
class OcrDirectRecPostNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_OcrDirectRecPost; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    float m_threshold = 0;
};

bool OcrDirectRecPostNode::init(const NodeConfig& config) {
    parseConfig(config, {{"threshold", 0.85}});
    return read("threshold", m_threshold, "OcrDirectRecPost Node get threshold failed!");
}

int OcrDirectRecPostNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("OcrDirectRecPost node inputNames size < 1!");
    TensorVec tensors;
    if (!data->pop(inputNames[0], tensors))
        return fail("OcrDirectRecPost node pop input data failed!");
    if (tensors.empty())
        return fail("OcrDirectRecPost node inputTensors is empty!");

    const VETensor& tensor = tensors[0];
    if (!tensor.data)
        return fail("OcrDirectRecPost node outData is nullptr!");
    const auto scores = tensor.data.as<const float>();
    if (std::int64_t{std::max(tensor.dims[0], 1)} * std::max(tensor.dims[1], 1) != 2 || scores.size() < 2)
        return fail("OcrDirectRecPost node element num error");
    const bool upsideDown = scores[1] > scores[0] && scores[1] > m_threshold;
    return publish(*data, upsideDown ? 180.0F : 0.0F);
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<GetAnglesFromRectsNode> getAnglesFactory(NodeType_GetAnglesFromRects);
const FactoryItem_Node<FindMostRepresentativeAngleNode> findAngleFactory(NodeType_FindMostRepresentativeAngle);
const FactoryItem_Node<AngleNormalizeNode> angleNormalizeFactory(NodeType_AngleNormalize);
const FactoryItem_Node<OcrDirectRecPostNode> directRecFactory(NodeType_OcrDirectRecPost);

} // namespace
} // namespace lumvara
