/*
 * Gives node types their shared behaviour: hooks that succeed without doing anything, parameter
 * reading through a parser that the node keeps, and helpers that turn a problem into a report plus
 * a return value. A bool helper answers false and a status helper the failing status, so a caller
 * can report and leave in one statement.
 */
#include "framework/node.h"

namespace lumvara {

Node::~Node() = default;

bool Node::init(const NodeConfig& /*config*/) {
    return true;
}

int Node::beforeRun(DataStream* /*runParams*/) {
    return StatusCode_Ok;
}

int Node::afterRun(DataStream* /*runParams*/) {
    return StatusCode_Ok;
}

bool Node::parseConfig(const NodeConfig& config, JsonMap defaults, std::set<std::string> required) {
    // The read helpers go through this parser without testing it for null, so `parseConfig` comes
    // before the first read.
    configParser = std::make_unique<configParse>(std::move(defaults), std::move(required));
    return configParser->parse(config);
}

bool Node::getParam(const char* key, cv::Scalar& out) const {
    std::vector<double> values;
    // The count is tested before the indexing, and `out` is written only after it: three numbers
    // leave the caller's scalar unchanged.
    if (!getParam(key, values) || values.size() != 4)
        return false;
    out = {values[0], values[1], values[2], values[3]};
    return true;
}

bool Node::reject(const char* message, std::string_view operation) const noexcept {
    reportError(errorMsg.get(), message, functionName(operation));
    return false;
}

int Node::publish(DataStream& data, VarValue result) const {
    data.pushEach(outputNames, std::move(result));
    return StatusCode_Ok;
}

int Node::fail(const char* message) const noexcept {
    return fail(StatusCode_Failed, message);
}

int Node::fail(StatusCode status, const char* message) const noexcept {
    reportError(errorMsg.get(), message, functionName("forwrad"));
    return status;
}

int Node::fail(const char* format, const std::string& value) const noexcept {
    reportError(errorMsg.get(), format, value.c_str(), functionName("forwrad"));
    return StatusCode_Failed;
}

int Node::failWithCurrentException(const char* format) const noexcept {
    return reportCurrentException(errorMsg.get(), format, functionName("forwrad"));
}

// A type that has no row in the name table is logged under "Node".
FunctionName Node::functionName(std::string_view operation) const noexcept {
    // By the node's type and not by the calling function, so that logic shared by twin nodes logs under the right one.
    return {nodeClassName(getNodeType()), operation};
}

} // namespace lumvara
