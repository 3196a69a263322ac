#pragma once

#include "nodes/inference/xnnpack.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumvara::test {

/// A model of one float input, driven by hand: what tests and benchmarks hold the library against. Throws on failure.
class BareInterpreter {
public:
    /// A runtime without the delegate is plain either way.
    enum class Kernels { Plain, Delegated };

    BareInterpreter(const std::string& modelPath, Kernels kernels) {
        const Handle<TfLiteModel> model(TfLiteModelCreateFromFile(modelPath.c_str()), TfLiteModelDelete);
        const Handle<TfLiteInterpreterOptions> options(TfLiteInterpreterOptionsCreate(),
                                                       TfLiteInterpreterOptionsDelete);
        check(model && options);
        TfLiteInterpreterOptionsSetNumThreads(options.get(), 1);
        if (kernels == Kernels::Delegated)
            m_delegate.reset(createXnnpackDelegate());
        if (m_delegate)
            TfLiteInterpreterOptionsAddDelegate(options.get(), m_delegate.get());
        m_interpreter.reset(TfLiteInterpreterCreate(model.get(), options.get()));
        check(m_interpreter && TfLiteInterpreterAllocateTensors(m_interpreter.get()) == kTfLiteOk);
    }

    void reshape(const std::array<int, 4>& dims) {
        check(TfLiteInterpreterResizeInputTensor(m_interpreter.get(), 0, dims.data(), 4) == kTfLiteOk
              && TfLiteInterpreterAllocateTensors(m_interpreter.get()) == kTfLiteOk);
    }

    /// Where the input is to be written.
    void* input() { return TfLiteTensorData(TfLiteInterpreterGetInputTensor(m_interpreter.get(), 0)); }

    void invoke() { check(TfLiteInterpreterInvoke(m_interpreter.get()) == kTfLiteOk); }

    std::vector<float> output(int index) const {
        const TfLiteTensor* tensor = TfLiteInterpreterGetOutputTensor(m_interpreter.get(), index);
        const auto* values = static_cast<const float*>(TfLiteTensorData(tensor));
        return {values, values + TfLiteTensorByteSize(tensor) / sizeof(float)};
    }

private:
    template <class T>
    using Handle = std::unique_ptr<T, void (*)(T*)>;

    static void check(bool succeeded) {
        if (!succeeded)
            throw std::runtime_error("the bare runtime failed");
    }

    Handle<TfLiteDelegate> m_delegate{nullptr, TfLiteXNNPackDelegateDelete};
    Handle<TfLiteInterpreter> m_interpreter{nullptr, TfLiteInterpreterDelete};
};

} // namespace lumvara::test
