#pragma once

#include "framework/node.h"

#include <memory>
#include <vector>

namespace lumvara {

/// Runs the nodes of a graph as the "executor" section of its file says. It shares the graph's nodes and error message,
/// and serves one thread at a time, that of its graph.
class Executor {
public:
    virtual ~Executor() = default;

    /// Called once. Gives `StatusCode_Ok` or `StatusCode_ExecutorInitFailed`.
    virtual int init(const std::vector<std::shared_ptr<Node>>& nodes, const JsonMap& executorConfig) = 0;

    /// Gives `StatusCode_Ok` or the status of the first node that fails. `data` is lent for the call; the run
    /// parameters are made for this run and end with it. A failed run leaves `data` as its nodes left it.
    virtual int run(DataStream* data) = 0;

    void setErrorMsg(const std::shared_ptr<ErrorMsg>& shared) { m_errorMsg = shared; }

protected:
    std::shared_ptr<ErrorMsg> m_errorMsg;
};

} // namespace lumvara
