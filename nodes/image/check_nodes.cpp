// The nodes that stop a run before its expensive steps.
#include "framework/memory.h"
#include "framework/node_registry.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace lumvara {
namespace {

/// The limits on one of a record's numbers. Only -1 switches a limit off; other negative values count.
struct Limits {
    static constexpr int kOff = -1;

    bool isAbove(int value) const { return max != kOff && value > max; }
    bool isBelow(int value) const { return min != kOff && value < min; }

    int min = kOff;
    int max = kOff;
};

/// Stops the run when a record's size, buffers or channel count are not what the graph expects.
/// Input: a record (kept). No output.
class CheckInputDataNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_CheckInputData; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    bool readChannels();

    /// The first check that the record fails, or null.
    const char* findViolation(const InputData& record) const;

    Limits m_width;
    Limits m_height;
    Limits m_length;
    bool m_needsPixels = false;
    bool m_needsText = false;
    std::vector<int> m_channels; ///< Empty allows any count.
};

bool CheckInputDataNode::init(const NodeConfig& config) {
    // The default of "channel" is no array, so the key is needed after all.
    parseConfig(config, {{"maxWidth", Limits::kOff},
                         {"maxHeight", Limits::kOff},
                         {"minWidth", Limits::kOff},
                         {"minHeight", Limits::kOff},
                         {"minLength", Limits::kOff},
                         {"maxLength", Limits::kOff},
                         {"charnull", false},
                         {"wcharnull", false},
                         {"channel", Json::nullValue}});
    // "with" for width, as hosts and log readers know it.
    return read("maxWidth", m_width.max, "CheckInputData node get max with failed!")
           && read("maxHeight", m_height.max, "CheckInputData node get max height failed!")
           && read("minWidth", m_width.min, "CheckInputData node get min with failed!")
           && read("minHeight", m_height.min, "CheckInputData node get min height failed!")
           && read("minLength", m_length.min, "CheckInputData node get min length failed!")
           && read("maxLength", m_length.max, "CheckInputData node get max length failed!")
           && read("charnull", m_needsPixels, "CheckInputData node get char null failed!")
           && read("wcharnull", m_needsText, "CheckInputData node get wchar null failed!") && readChannels();
}

bool CheckInputDataNode::readChannels() {
    Json::Value channels;
    if (!read("channel", channels, "CheckInputData node get channel values failed!"))
        return false;
    for (const Json::Value& channel : channels) {
        if (!channel.isInt())
            return reject("Check node channel Element type is not int!"); // "Check node", as it stands
        m_channels.push_back(channel.asInt());
    }
    return true;
}

const char* CheckInputDataNode::findViolation(const InputData& record) const {
    if (m_width.isAbove(record.width))
        return "inputData max width limit!";
    if (m_width.isBelow(record.width))
        return "inputData min width limit!";
    if (m_height.isAbove(record.height))
        return "inputData max height limit!";
    if (m_height.isBelow(record.height))
        return "inputData min height limit!";
    if (m_length.isAbove(record.length))
        return "inputData max length limit!";
    if (m_length.isBelow(record.length))
        return "inputData min length limit!";
    if (m_needsPixels && !record.pData)
        return "inputData pData is null!";
    if (m_needsText && !record.pDataW)
        return "inputData pDataW is null!";
    if (!m_channels.empty() && std::ranges::find(m_channels, record.channel) == m_channels.end())
        return "The data channel is not equal to the configured channel";
    return nullptr;
}

int CheckInputDataNode::forwrad(DataStream* data) {
    if (inputNames.empty())
        return fail("CheckInputData node inputNames size < 1!");
    const auto* record = data->find<InputData>(inputNames[0]);
    if (!record)
        return fail("CheckInputData node get inputdata failed!");
    const char* violation = findViolation(*record);
    return violation ? fail(violation) : StatusCode_Ok;
}

/// The decimal integer that the text begins with.
std::optional<int> parseLeadingInt(const std::string& text) {
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || !std::in_range<int>(number))
        return std::nullopt;
    return static_cast<int>(number);
}

/// The MiB that a table of pixel-count limits asks for: 0 when no limit covers the image, and nothing when an entry
/// cannot be evaluated. The limits are tried in the byte order of their names, "1000000" before "200000"; configured
/// tables depend on that.
std::optional<int> findAmount(const Json::Value& table, std::int64_t pixels, bool firstRun) {
    for (auto entry = table.begin(); entry != table.end(); ++entry) {
        if (!entry->isArray() || entry->size() != 2)
            continue;
        const auto limit = parseLeadingInt(entry.name());
        if (!limit)
            return std::nullopt;
        if (pixels <= *limit) {
            const Json::Value& amount = (*entry)[firstRun ? 0 : 1];
            return amount.isConvertibleTo(Json::intValue) ? std::optional(amount.asInt()) : std::nullopt;
        }
    }
    return 0;
}

/// Stops the run when the process cannot obtain the memory that an image of this size is configured to need.
/// Input: a record (kept). No output.
class CheckRuntimeMemNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_CheckRuntimeMem; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    Json::Value m_imageMemThreshold;
    bool m_firstRun = true; ///< The first run loads the models, so it has an amount of its own.
};

bool CheckRuntimeMemNode::init(const NodeConfig& config) {
    parseConfig(config, {{"imageMemThreshold", Json::nullValue}});
    m_imageMemThreshold = configParser->getValue("imageMemThreshold", Json::nullValue);
    return true;
}

int CheckRuntimeMemNode::forwrad(DataStream* data) try {
    constexpr int kMaxMebibytes = 4095;
    if (inputNames.empty())
        return fail("CheckRuntimeMem node inputNames size < 1!");
    const auto* record = data->find<InputData>(inputNames[0]);
    if (!record)
        return fail("CheckRuntimeMem node pop input data failed!"); // "pop", though the record stays
    if (!m_imageMemThreshold.isObject() || m_imageMemThreshold.empty()) {
        m_firstRun = false;
        return StatusCode_Failed; // without a message
    }

    const auto mebibytes = findAmount(m_imageMemThreshold, std::int64_t{record->width} * record->height, m_firstRun);
    if (!mebibytes)
        return fail("CheckRuntimeMem node imageMemThreshold entry is invalid!");
    if (*mebibytes == 0)
        return fail("CheckRuntimeMem node memLimit == 0!");
    if (*mebibytes < 0 || *mebibytes > kMaxMebibytes)
        return fail("CheckRuntimeMem node memLimit is out of range!");
    m_firstRun = false;
    // Memory that cannot be had is reported by the status alone.
    return tryAllocate(static_cast<std::size_t>(*mebibytes) << 20) ? StatusCode_Ok : StatusCode_OutOfMemory;
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<CheckInputDataNode> checkInputDataFactory(NodeType_CheckInputData);
const FactoryItem_Node<CheckRuntimeMemNode> checkRuntimeMemFactory(NodeType_CheckRuntimeMem);

} // namespace
} // namespace lumvara
