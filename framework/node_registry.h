#pragma once

#include "framework/node.h"

#include <map>
#include <memory>

namespace lumvara {

/// The registration of one node type. It enters itself into `nodeRegistry` for as long as it lives.
class FactoryItemBase_Node {
public:
    explicit FactoryItemBase_Node(NodeType type);
    FactoryItemBase_Node(const FactoryItemBase_Node&) = delete;
    FactoryItemBase_Node& operator=(const FactoryItemBase_Node&) = delete;
    virtual ~FactoryItemBase_Node();

    /// A node that has read its configuration, or null when its `init` failed.
    std::unique_ptr<Node> create(const NodeConfig& config) const;

    /// A node before its `init`.
    virtual std::unique_ptr<Node> construct() const = 0;

private:
    NodeType nodeType;
};

/// Define one at file scope beside each node class.
template <class T>
class FactoryItem_Node final : public FactoryItemBase_Node {
public:
    using FactoryItemBase_Node::FactoryItemBase_Node;

    std::unique_ptr<Node> construct() const override { return std::make_unique<T>(); }
};

/// Filled while the library loads and only read afterwards, so it needs no lock.
std::map<int, const FactoryItemBase_Node*>& nodeRegistry();

/// The node that a node object of the graph file describes, for the caller to own. Null when its "nodeType" names no
/// registered type or the node rejects its parameters.
std::unique_ptr<Node> createNode(const NodeConfig& nodeConfig);

} // namespace lumvara
