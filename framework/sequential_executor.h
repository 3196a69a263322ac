#pragma once

#include "framework/executor.h"

#include <map>
#include <string>

namespace lumvara {

/// Runs the nodes one after the other in the order of "sequence". It does not look at their dependencies.
class SequentialExecutor final : public Executor {
public:
    int init(const std::vector<std::shared_ptr<Node>>& nodes, const JsonMap& executorConfig) override;
    int run(DataStream* data) override;

private:
    /// A node with its names, which are read from the configuration once so that a run parses nothing.
    struct Step {
        std::shared_ptr<Node> node;
        std::vector<std::string> inputNames;
        std::vector<std::string> outputNames;
        std::vector<MultipleOutput> multipleOutputs;
    };

    int initSequential(const JsonMap& executorConfig);
    int initDataStream(const JsonMap& executorConfig);
    void sortNodesTopological(const std::vector<std::shared_ptr<Node>>& nodes);

    /// A malformed element ends either list.
    std::vector<std::string> getDataStreamNames(const std::string& nodeName, const char* key) const;
    std::vector<MultipleOutput> getMultipleOutputs(const std::string& nodeName, const char* key) const;

    /// Null unless the node's "dataStream" object has an array under the key.
    const Json::Value& findList(const std::string& nodeName, const char* key) const;

    int fail(StatusCode status, const char* message, const FunctionName& function = {}) const;

    std::vector<Step> m_topoSortNode;
    std::vector<std::string> m_sequence;
    std::map<std::string, JsonMap> m_dataStreamConfig;
};

} // namespace lumvara
