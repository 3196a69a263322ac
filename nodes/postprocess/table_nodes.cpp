// The nodes that thin out a table of detections. Both read it as columns: `table[c][i]` is value c of detection i, and
// the score column says how many detections there are.
#include "framework/node_registry.h"

#include <algorithm>
#include <cmath>

namespace lumvara {
namespace {

bool hasColumn(const FloatTwoDimVec& table, int index) {
    return index >= 0 && index < std::ssize(table);
}

bool hasRows(const FloatTwoDimVec& table, std::size_t rows) {
    return std::ranges::all_of(table, [rows](const FloatVec& column) { return column.size() >= rows; });
}

enum class FilterMode : int { Greater = 0, Less = 1, Equal = 2, NotEqual = 3, GreaterOrEqual = 4, LessOrEqual = 5 };

/// Nothing passes an unknown mode.
bool passes(float score, FilterMode mode, float threshold) {
    switch (mode) {
    case FilterMode::Greater:
        return score > threshold;
    case FilterMode::Less:
        return score < threshold;
    case FilterMode::Equal:
        return score == threshold;
    case FilterMode::NotEqual:
        return score != threshold;
    case FilterMode::GreaterOrEqual:
        return score >= threshold;
    case FilterMode::LessOrEqual:
        return score <= threshold;
    }
    return false;
}

/// The rows whose score passes, as columns again; a table without columns when there are none.
FloatTwoDimVec filterRows(const FloatTwoDimVec& table, const FloatVec& scores, FilterMode mode, float threshold) {
    FloatTwoDimVec result;
    for (std::size_t row = 0; row < scores.size(); ++row) {
        if (!passes(scores[row], mode, threshold))
            continue;
        result.resize(table.size());
        for (std::size_t column = 0; column < table.size(); ++column)
            result[column].push_back(table[column][row]);
    }
    return result;
}

/// Keeps the rows of a table whose score compares with a threshold in the configured way.
/// Input: a float table of columns (popped). Output: a float table of columns.
class TwoDimFloatDataFilterNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_TwoDimFloatDataFilter; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int m_scoreIndex = 0;
    float m_threshold = 0;
    FilterMode m_filterMode = FilterMode::Greater;
};

bool TwoDimFloatDataFilterNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"scoreIndex", "threshold", "filterMode"}))
        return reject("TwoDimFloatDataFilterNode node init param failed!");
    return read("scoreIndex", m_scoreIndex, "TwoDimFloatDataFilterNode node get score index failed!")
           && read("threshold", m_threshold, "TwoDimFloatDataFilterNode node get threshold failed!")
           && read("filterMode", m_filterMode, "TwoDimFloatDataFilterNode node get filter mode failed!");
}

int TwoDimFloatDataFilterNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("TwoDimFloatDataFilterNode node inputNames size < 1!");
    FloatTwoDimVec table;
    if (!data->pop(inputNames[0], table))
        return fail("TwoDimFloatDataFilterNode node pop input data failed!");
    if (table.empty()) // An earlier filter has left nothing.
        return publish(*data, std::move(table));

    if (!hasColumn(table, m_scoreIndex))
        return fail("TwoDimFloatDataFilterNode node scoreIndex is out of range!");
    const FloatVec& scores = table[m_scoreIndex];
    if (!hasRows(table, scores.size()))
        return fail("TwoDimFloatDataFilterNode node column is shorter than the score column!");
    return publish(*data, filterRows(table, scores, m_filterMode, m_threshold));
} catch (...) {
    return failWithCurrentException();
}

struct Box {
    float x1, y1, x2, y2;
    float score;
    std::size_t index; ///< Its row in the table.
};

/// Intersection over union, except that the intersection counts its last row and column of pixels and the areas do
/// not. So it can exceed 1, and boxes that only touch still overlap. Configured thresholds depend on this.
float overlap(const Box& a, const Box& b) {
    const auto width = static_cast<float>(double{std::min(a.x2, b.x2)} - std::max(a.x1, b.x1) + 1);
    const auto height = static_cast<float>(double{std::min(a.y2, b.y2)} - std::max(a.y1, b.y1) + 1);
    const bool meet = width > 0 && height > 0;
    if (!meet)
        return 0;
    const auto area = [](const Box& box) { return (double{box.x2} - box.x1) * (double{box.y2} - box.y1); };
    const float intersection = width * height;
    return static_cast<float>(intersection / (area(a) + area(b) - intersection));
}

/// The boxes that no better box among those kept overlaps by more than `threshold`, best first. Equal scores keep their
/// order, and scores that are not a number go last.
std::vector<Box> suppress(std::vector<Box> boxes, float threshold) {
    std::ranges::stable_sort(boxes, [](const Box& a, const Box& b) {
        return a.score > b.score || (std::isnan(b.score) && !std::isnan(a.score));
    });
    std::vector<Box> kept;
    for (const Box& box : boxes) {
        if (std::ranges::none_of(kept, [&](const Box& better) { return overlap(better, box) > threshold; }))
            kept.push_back(box);
    }
    return kept;
}

/// Greedy non-maximum suppression, which also undoes the scale of an earlier resize.
/// Input: a float table of columns (popped). Output: a float table with one row per kept box.
class NMSNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_NMS; }
    bool init(const NodeConfig& config) override;
    int beforeRun(DataStream* runParams) override;
    int forwrad(DataStream* data) override;

private:
    bool hasBorders(const FloatTwoDimVec& table) const;
    std::vector<Box> boxesOf(const FloatTwoDimVec& table) const;
    FloatVec rescaledRow(const FloatTwoDimVec& table, std::size_t index) const;

    float m_resizeScale = 1;
    float m_threshold = 0;
    int m_scoreIndex = 0;
    std::vector<int> m_borderIndexs; ///< The columns of x1, y1, x2 and y2; any further entries are ignored.
    std::string m_runtimeResizescale;
};

bool NMSNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"runtimeResizescale", ""}}, {"threshold", "scoreIndex", "borderIndexs"}))
        return reject("NMS node init param failed!!");
    return read("threshold", m_threshold, "NMS node get threshold failed!")
           && read("scoreIndex", m_scoreIndex, "NMS node get scoreIndex failed!")
           && read("borderIndexs", m_borderIndexs, "NMS node get borderIndexs failed!")
           && read("runtimeResizescale", m_runtimeResizescale, "NMS node get resize runtimescale failed!");
}

int NMSNode::beforeRun(DataStream* runParams) {
    // Without the scale the run stops, without a message.
    return runParams->get(m_runtimeResizescale, m_resizeScale) ? StatusCode_Ok : StatusCode_Failed;
}

int NMSNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("NMS node inputNames size < 1!");
    FloatTwoDimVec table;
    if (!data->pop(inputNames[0], table))
        return fail("NMS node pop input data failed!");
    if (table.empty()) // A filter has left nothing.
        return publish(*data, std::move(table));

    if (!hasColumn(table, m_scoreIndex))
        return fail("NMS node scoreIndex is out of range!");
    if (table[m_scoreIndex].empty())
        return StatusCode_Failed; // without a message
    if (!hasBorders(table))
        return fail("NMS node borderIndexs does not name four columns!");
    if (!hasRows(table, table[m_scoreIndex].size()))
        return fail("NMS node column is shorter than the score column!");

    FloatTwoDimVec rows;
    for (const Box& box : suppress(boxesOf(table), m_threshold))
        rows.push_back(rescaledRow(table, box.index));
    return publish(*data, std::move(rows));
} catch (...) {
    return failWithCurrentException();
}

bool NMSNode::hasBorders(const FloatTwoDimVec& table) const {
    return m_borderIndexs.size() >= 4
           && std::ranges::all_of(std::span(m_borderIndexs).first(4), [&](int i) { return hasColumn(table, i); });
}

std::vector<Box> NMSNode::boxesOf(const FloatTwoDimVec& table) const {
    const FloatVec& scores = table[m_scoreIndex];
    std::vector<Box> boxes(scores.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto border = [&](int which) { return table[m_borderIndexs[which]][i]; };
        boxes[i] = {border(0), border(1), border(2), border(3), scores[i], i};
    }
    return boxes;
}

FloatVec NMSNode::rescaledRow(const FloatTwoDimVec& table, std::size_t index) const {
    // Not only the borders: further columns are taken for coordinates too, such as a face's landmarks.
    FloatVec row(table.size());
    for (std::size_t column = 0; column < table.size(); ++column)
        row[column] = table[column][index] / m_resizeScale;
    row[m_scoreIndex] = table[m_scoreIndex][index];
    return row;
}

const FactoryItem_Node<TwoDimFloatDataFilterNode> filterFactory(NodeType_TwoDimFloatDataFilter);
const FactoryItem_Node<NMSNode> nmsFactory(NodeType_NMS);

} // namespace
} // namespace lumvara
