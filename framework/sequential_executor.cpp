/*
 * Turns the executor's configuration into a list of steps and runs their nodes one after another.
 * `init` reads "sequence" and "dataStream", joins both with the nodes by name, and then checks the
 * two ends of the list. `run` walks the steps and stops at the first status other than success.
 * The order is the one written in "sequence"; it is not derived from the inputs and outputs.
 */
#include "framework/sequential_executor.h"

#include <algorithm>

namespace lumvara {
namespace {

/// Numbers, booleans and null can all be taken as text.
bool isScalar(const Json::Value& value) {
    return !value.isArray() && !value.isObject();
}

} // namespace

int SequentialExecutor::init(const std::vector<std::shared_ptr<Node>>& nodes, const JsonMap& executorConfig) {
    // Both parts must be read before `sortNodesTopological`, which combines them. They add to the
    // members without clearing them, so `init` is meant to be called once per executor.
    if (initSequential(executorConfig) != StatusCode_Ok)
        return fail(StatusCode_ExecutorInitFailed, "initSequential is error!");
    if (initDataStream(executorConfig) != StatusCode_Ok)
        return fail(StatusCode_ExecutorInitFailed, "initDataStream is error!");
    sortNodesTopological(nodes);
    if (m_topoSortNode.empty())
        return fail(StatusCode_ExecutorInitFailed, "m_topoSortNode is empty, sequence names no node!");

    if (const Node& first = *m_topoSortNode.front().node; first.getNodeType() != NodeType_Start) {
        reportError(m_errorMsg.get(), "m_topoSortNode first is not startNode, %s is first node now!",
                    first.getName().c_str());
        return StatusCode_ExecutorInitFailed;
    }
    // A single step cannot pass both this test and the one before, so an accepted graph has at
    // least two.
    if (const Node& last = *m_topoSortNode.back().node; last.getNodeType() != NodeType_Final) {
        reportError(m_errorMsg.get(), "m_topoSortNode back is not finalNode!, %s is final node now!",
                    last.getName().c_str());
        return StatusCode_ExecutorInitFailed;
    }
    return StatusCode_Ok;
}

int SequentialExecutor::run(DataStream* data) {
    // Made anew for each run, so side values that the hooks leave cannot reach the next one.
    DataStream runParams;
    for (const Step& step : m_topoSortNode) {
        Node& node = *step.node;
        if (const int status = node.beforeRun(&runParams); status != StatusCode_Ok)
            return status;
        // The names are set after `beforeRun` and before `forwrad`, so in a first run that hook
        // cannot count on them.
        node.setInputNames(step.inputNames);
        node.setOutputNames(step.outputNames);
        node.setMultipleOutputs(step.multipleOutputs);
        // A failure here skips this node's `afterRun` and all later nodes, so no cleanup may
        // depend on that hook.
        if (const int status = node.forwrad(data); status != StatusCode_Ok)
            return status;
        if (const int status = node.afterRun(&runParams); status != StatusCode_Ok)
            return status;
    }
    return StatusCode_Ok;
}

int SequentialExecutor::initSequential(const JsonMap& executorConfig) {
    const auto sequence = executorConfig.find("sequence");
    if (sequence == executorConfig.end())
        return fail(StatusCode_Failed, "initSequential can not find sequential key from executorConfig!");
    if (!sequence->second.isArray())
        return fail(StatusCode_Failed, "initSequential sequential is not array!");
    for (const Json::Value& nodeName : sequence->second) {
        // Tested because `asString` would also turn a number into text. An empty array passes this
        // function, and `init` refuses it later for having no steps.
        if (!nodeName.isString())
            return fail(StatusCode_Failed, "initSequential sequential element is not string!");
        m_sequence.push_back(nodeName.asString());
    }
    return StatusCode_Ok;
}

int SequentialExecutor::initDataStream(const JsonMap& executorConfig) {
    const auto dataStream = executorConfig.find("dataStream");
    if (dataStream == executorConfig.end())
        return fail(StatusCode_Failed, "initSequential can not find dataStream key from executorConfig!");
    if (!dataStream->second.isObject())
        return fail(StatusCode_Failed, "initSequential dataStream is not object!");
    for (auto member = dataStream->second.begin(); member != dataStream->second.end(); ++member) {
        if (!member->isObject())
            return fail(StatusCode_Failed, "initSequential dataStream element is not object!");
        jsonObjectToMap(*member, m_dataStreamConfig[member.name()]);
    }
    return StatusCode_Ok;
}

// Makes one step for each name in "sequence" that belongs to a node and skips the others: "a",
// "x", "b" with nodes "a" and "b" gives the steps "a" and "b". A name listed twice gives two steps
// that share one node, and a node that is not listed never runs.
void SequentialExecutor::sortNodesTopological(const std::vector<std::shared_ptr<Node>>& nodes) {
    std::map<std::string, std::shared_ptr<Node>> nodesByName;
    // When two nodes have the same name, the later one takes its place in the map.
    for (const auto& node : nodes)
        nodesByName[node->getName()] = node;
    for (const std::string& name : m_sequence) {
        const auto found = nodesByName.find(name);
        if (found == nodesByName.end())
            continue;
        Step& step = m_topoSortNode.emplace_back();
        step.node = found->second;
        step.inputNames = getDataStreamNames(name, "input");
        step.outputNames = getDataStreamNames(name, "output");
        step.multipleOutputs = getMultipleOutputs(name, "multipleOutput");
    }
}

std::vector<std::string> SequentialExecutor::getDataStreamNames(const std::string& nodeName, const char* key) const {
    std::vector<std::string> names;
    for (const Json::Value& name : findList(nodeName, key)) {
        // Ends the list but keeps what came before: `["a", 5, "b"]` gives only "a".
        if (!name.isString())
            break;
        names.push_back(name.asString());
    }
    return names;
}

std::vector<MultipleOutput> SequentialExecutor::getMultipleOutputs(const std::string& nodeName, const char* key) const {
    std::vector<MultipleOutput> outputs;
    for (const Json::Value& entry : findList(nodeName, key)) {
        if (!entry.isObject())
            break;
        const Json::Value& names = entry["name"];
        // The whole entry is checked before anything is added, so no half-filled output remains. A
        // missing "name" reads as null and ends the list, but a missing "type" counts as a scalar
        // and becomes empty text. The names `["boxes", 7]` become "boxes" and "7".
        if (!names.isArray() || !std::all_of(names.begin(), names.end(), isScalar) || !isScalar(entry["type"]))
            break;
        MultipleOutput& output = outputs.emplace_back();
        for (const Json::Value& name : names)
            output.names.push_back(name.asString());
        output.type = entry["type"].asString();
    }
    return outputs;
}

// Gives a reference into `m_dataStreamConfig`, or JsonCpp's shared null value when the node, the
// key or an array is absent. Looping over null makes no turns, so callers get an empty result
// without a test of their own.
const Json::Value& SequentialExecutor::findList(const std::string& nodeName, const char* key) const {
    if (const auto node = m_dataStreamConfig.find(nodeName); node != m_dataStreamConfig.end()) {
        if (const auto list = node->second.find(key); list != node->second.end() && list->second.isArray())
            return list->second;
    }
    return Json::Value::nullSingleton();
}

int SequentialExecutor::fail(StatusCode status, const char* message, const FunctionName& function) const {
    reportError(m_errorMsg.get(), message, function);
    return status;
}

} // namespace lumvara
