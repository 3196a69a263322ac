// The two nodes that frame every run.
#include "framework/node_registry.h"

namespace lumvara {
namespace {

/// Marks the start of the sequence, and does nothing.
class StartNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Start; }
    int forwrad(DataStream* /*data*/) override { return StatusCode_Ok; }
};

/// Marks the end of the sequence, and frees the input records that "release" names. It never fails.
class FinalNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Final; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    std::vector<std::string> m_release;
};

bool FinalNode::init(const NodeConfig& config) {
    parseConfig(config, {{"release", Json::arrayValue}});
    // Another node's name in this message, as hosts and log readers know it.
    return read("release", m_release, "FloatArrayToRect node get output name failed!");
}

int FinalNode::forwrad(DataStream* data) {
    for (const std::string& inputName : m_release)
        data->releaseInputData(inputName);
    return StatusCode_Ok;
}

const FactoryItem_Node<StartNode> startFactory(NodeType_Start);
const FactoryItem_Node<FinalNode> finalFactory(NodeType_Final);

} // namespace
} // namespace lumvara
