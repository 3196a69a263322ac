// The base of every node type.
//
// Ownership: `createNode` gives a node to its caller. A graph shares its nodes with its executor; they end with it.
// Lending:   `forwrad` is lent the graph's data stream for that call, and the hooks the run parameters for that run.
//            A node keeps neither, nor a pointer into them; what it leaves there is for the nodes after it. It may
//            keep a counted share of a block that it stored there, and write into it again once nothing else holds it.
// Threads:   a node serves one thread at a time, the one that runs its graph, and takes no lock.
// Failure:   a failing `forwrad` gives its status and reports one message, unless a comment at the line says that it
//            has none. The inputs that it took are gone, a tensor list's data freed with it, and nothing is stored
//            under its output names unless a comment says so. Its configuration and what it has loaded stay.
#pragma once

#include "framework/config_parse.h"
#include "framework/data_stream.h"
#include "framework/failure.h"
#include "framework/node_type.h"

#include <opencv2/core/types.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lumvara {

/// A node's object in the graph file.
using NodeConfig = JsonMap;

/// One entry of a node's "multipleOutput" list: the names under which it stores its result of one type.
struct MultipleOutput {
    std::vector<std::string> names;
    std::string type;
};

/// One step of a graph. A node reads its parameters once, in `init`. In every run, `forwrad` takes its inputs from the
/// data stream and stores its result there; the two hooks pass side values to later nodes of the same run.
class Node {
public:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    /// A node whose `init` fails is discarded.
    virtual bool init(const NodeConfig& config);

    /// These three give a `StatusCode`, and anything but success ends the run. No exception may leave `forwrad`, whose
    /// name is spelled so in the log as well.
    virtual int forwrad(DataStream* data) = 0;
    virtual int beforeRun(DataStream* runParams);
    virtual int afterRun(DataStream* runParams);

    virtual NodeType getNodeType() const = 0;

    void setName(std::string nodeName) { name = std::move(nodeName); }
    const std::string& getName() const { return name; }
    void setInputNames(const std::vector<std::string>& names) { inputNames = names; }
    void setOutputNames(const std::vector<std::string>& names) { outputNames = names; }
    void setMultipleOutputs(const std::vector<MultipleOutput>& outputs) { multipleOutputs = outputs; }

    /// The graph calls this after `init`, whose messages therefore reach only the log.
    void setErrorMsg(const std::shared_ptr<ErrorMsg>& shared) { errorMsg = shared; }

protected:
    // For `init`. Messages are logged under "lumvara::<class>::init".

    /// Declares the node's keys and merges `config` over the defaults. Fails only when a required key is missing.
    bool parseConfig(const NodeConfig& config, JsonMap defaults, std::set<std::string> required = {});

    /// Reads a declared key with the getter for the type of `out`, and reports `message` when that fails. An
    /// enumeration takes any integer, and a `cv::Scalar` exactly four numbers.
    template <class T>
    bool read(const char* key, T& out, const char* message) {
        return getParam(key, out) || reject(message);
    }

    /// Reports `message` and gives false. Another operation that answers a bool passes its own name.
    bool reject(const char* message, std::string_view operation = "init") const noexcept;

    // For `forwrad`. Messages are logged under "lumvara::<class>::forwrad".

    /// Stores the result under every output name and gives success.
    int publish(DataStream& data, VarValue result) const;

    /// Each reports a message and gives the status, which is `StatusCode_Failed` unless one is named.
    int fail(const char* message) const noexcept;
    int fail(StatusCode status, const char* message) const noexcept;
    int fail(const char* format, const std::string& value) const noexcept;

    /// For the handler that ends every `forwrad`; see `reportCurrentException`.
    int failWithCurrentException(const char* format = nullptr) const noexcept;

    /// "lumvara::<class>::<operation>", for a report from any other operation.
    FunctionName functionName(std::string_view operation) const noexcept;

    std::unique_ptr<configParse> configParser;
    std::string name;
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::vector<MultipleOutput> multipleOutputs;
    std::shared_ptr<ErrorMsg> errorMsg;

private:
    bool getParam(const char* key, bool& out) const { return configParser->getBool(key, out); }
    bool getParam(const char* key, int& out) const { return configParser->getInt(key, out); }
    bool getParam(const char* key, float& out) const { return configParser->getFloat(key, out); }
    bool getParam(const char* key, double& out) const { return configParser->getDouble(key, out); }
    bool getParam(const char* key, std::string& out) const { return configParser->getString(key, out); }
    bool getParam(const char* key, Json::Value& out) const { return configParser->getArray(key, out); }
    bool getParam(const char* key, std::vector<int>& out) const { return configParser->getIntArray(key, out); }
    bool getParam(const char* key, std::vector<double>& out) const { return configParser->getDoubleArray(key, out); }
    bool getParam(const char* key, std::vector<std::string>& out) const {
        return configParser->getStringArray(key, out);
    }
    bool getParam(const char* key, cv::Scalar& out) const;

    template <class Enum>
        requires std::is_same_v<std::underlying_type_t<Enum>, int>
    bool getParam(const char* key, Enum& out) const {
        int number = 0;
        if (!getParam(key, number))
            return false;
        out = static_cast<Enum>(number);
        return true;
    }
};

} // namespace lumvara
