#pragma once

#include "framework/node.h"

#include <memory>
#include <vector>

namespace lumvara {

/// Runs the nodes of a graph as the "executor" section of its file says.
class Executor {
public:
    virtual ~Executor() = default;

    /// Called once. Gives `StatusCode_Ok` or `StatusCode_ExecutorInitFailed`.
    virtual int init(const std::vector<std::shared_ptr<Node>>& nodes, const JsonMap& executorConfig) = 0;

    /// Gives `StatusCode_Ok` or the status of the first node that fails.
    virtual int run(DataStream* data) = 0;

    void setErrorMsg(const std::shared_ptr<ErrorMsg>& shared) { m_errorMsg = shared; }

protected:
    std::shared_ptr<ErrorMsg> m_errorMsg;
};

} // namespace lumvara
