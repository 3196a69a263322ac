/*
 * Links each node type to the object that can construct it. `createNode` goes from the "nodeType"
 * text to the type, from there to its registration, and returns a node only once its `init` has
 * succeeded.
 */
#include "framework/node_registry.h"

namespace lumvara {

FactoryItemBase_Node::FactoryItemBase_Node(NodeType type) : nodeType(type) {
    nodeRegistry()[nodeType] = this;
}

FactoryItemBase_Node::~FactoryItemBase_Node() {
    nodeRegistry().erase(nodeType);
}

std::unique_ptr<Node> FactoryItemBase_Node::create(const NodeConfig& config) const {
    auto node = construct();
    return node->init(config) ? std::move(node) : nullptr;
}

std::map<int, const FactoryItemBase_Node*>& nodeRegistry() {
    // Built on first use, so registrations at file scope can enter it in whatever order their
    // source files are initialised.
    static std::map<int, const FactoryItemBase_Node*> registry;
    return registry;
}

std::unique_ptr<Node> createNode(const NodeConfig& nodeConfig) {
    const auto typeName = nodeConfig.find("nodeType");
    if (typeName == nodeConfig.end() || !typeName->second.isString())
        return nullptr;
    const auto type = findNodeType(typeName->second.asString());
    if (!type)
        return nullptr;
    const auto factory = nodeRegistry().find(*type);
    return factory == nodeRegistry().end() ? nullptr : factory->second->create(nodeConfig);
}

} // namespace lumvara
