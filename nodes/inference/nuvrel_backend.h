#pragma once

#include "nodes/inference/backend.h"
#include "nodes/inference/shape_probe.h"

#include <tensorflow/lite/c/c_api.h>

namespace lumvara {

/// Runs a model on TensorFlow Lite: with the XNNPACK delegate, which is several times faster, where the runtime has it
/// and the model and the shapes of its inputs work with it, and otherwise on the plain interpreter.
class NuvrelBackend final : public backend {
public:
    bool getOutputsTensors(TensorVec& outputs) override;

private:
    enum class Kernels { Delegated, Plain };

    struct Deleter {
        void operator()(TfLiteModel* model) const;
        void operator()(TfLiteDelegate* delegate) const;
        void operator()(TfLiteInterpreterOptions* options) const;
        void operator()(TfLiteInterpreter* interpreter) const;
    };

    template <class T>
    using Handle = std::unique_ptr<T, Deleter>;

    BackendStatus initInternal(const BackendConfig& config) override;
    BackendStatus inferInternal(const TensorVec& inputs) override;

    /// Gives the interpreter the shapes and the data of `inputs`.
    BackendStatus allocateInputTensor(const TensorVec& inputs);

    /// Each replaces the interpreter. The first takes the fastest kernels that the model loads with.
    bool createInterpreter();
    bool createInterpreter(Kernels kernels);

    /// Sizes every tensor for `inputs`, on the plain interpreter where the delegate cannot take them.
    bool reshape(const TensorVec& inputs);

    /// A failure may leave an interpreter half prepared, or quietly without its delegate. So it is dropped, and the
    /// next run creates another.
    void releaseInterpreter();
    void releaseModel();

    // Each of these six may refer to those before it.
    Buffer m_modelBuffer;
    Handle<TfLiteModel> m_model;
    ShapeProbe m_probe;
    Handle<TfLiteDelegate> m_delegate;
    Handle<TfLiteInterpreterOptions> m_options;
    Handle<TfLiteInterpreter> m_interpreter;

    int m_numThreads = 0;
    bool m_mayDelegate = false;
    bool m_plainForShape = false; ///< Only the present shapes keep the delegate away.
    bool m_inferenceStarted = false;
};

} // namespace lumvara
