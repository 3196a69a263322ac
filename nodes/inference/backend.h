#pragma once

#include "framework/failure.h"
#include "framework/var_value.h"

#include <memory>
#include <string>

namespace lumvara {

enum BackendStatus : int {
    BackendStatus_Ok = 1,
    BackendStatus_NotLoaded = 2,
    BackendStatus_Invalid = 3,
    BackendStatus_AllocateFailed = 4,
    BackendStatus_InvokeFailed = 5,
};

struct BackendConfig {
    std::u16string model_path;
    std::u16string second_model_path; ///< For a runtime that keeps a model in two files; none does yet.
    int precision = 0;                ///< Read by no backend yet.
    int num_threads = 1;
};

/// A runtime with one model. It belongs to one thread at a time.
class backend {
public:
    backend() = default;
    backend(const backend&) = delete;
    backend& operator=(const backend&) = delete;
    virtual ~backend() = default;

    /// Loads the model. A failure leaves nothing behind, so the call may be repeated.
    BackendStatus init(const BackendConfig& config);

    /// Runs the model, whose inputs are matched by position. A failure does not affect the next call.
    BackendStatus infer(const TensorVec& inputs);

    /// Appends a copy of each output of the last `infer`, which must have succeeded.
    virtual bool getOutputsTensors(TensorVec& outputs) = 0;

    /// Without one, failures are only logged.
    void setErrorMsg(const std::shared_ptr<ErrorMsg>& shared) { m_errorMsg = shared; }

protected:
    virtual BackendStatus initInternal(const BackendConfig& config) = 0;
    virtual BackendStatus inferInternal(const TensorVec& inputs) = 0;

    /// Reports `message` under the caller's name and gives `result`.
    template <class Result>
    Result report(Result result, const char* message, const FunctionName& function = {}) const {
        reportError(m_errorMsg.get(), message, function);
        return result;
    }

private:
    std::shared_ptr<ErrorMsg> m_errorMsg;
    bool m_modelLoaded = false;
};

} // namespace lumvara
