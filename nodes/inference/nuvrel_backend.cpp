#include "nodes/inference/nuvrel_backend.h"

#include "framework/files.h"
#include "framework/memory.h"
#include "nodes/inference/model_checks.h"
#include "nodes/inference/tensor_size.h"
#include "nodes/inference/xnnpack.h"

#include <algorithm>
#include <cstring>

namespace lumvara {
namespace {

/// Whether `call` answers true. The runtime is C++ behind its C interface, and throws when memory is exhausted.
template <class Call>
bool succeeds(const Call& call) {
    try {
        return call();
    } catch (const std::exception&) {
        return false;
    }
}

/// 0 for a type whose elements have no fixed size.
int elemSizeOf(TfLiteType type) {
    switch (type) {
    case kTfLiteUInt8:
    case kTfLiteBool:
    case kTfLiteInt8:
        return 1;
    case kTfLiteInt16:
    case kTfLiteFloat16:
        return 2;
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt32:
        return 4;
    case kTfLiteInt64:
    case kTfLiteComplex64:
    case kTfLiteFloat64:
    case kTfLiteUInt64:
        return 8;
    case kTfLiteComplex128:
        return 16;
    default:
        return 0;
    }
}

/// A damaged model can name an input or output that does not exist, or that is given no memory.
bool hasData(const TfLiteTensor* tensor) {
    return tensor && (TfLiteTensorData(tensor) || TfLiteTensorByteSize(tensor) == 0);
}

bool allocateTensors(TfLiteInterpreter* interpreter, const TensorVec& inputs) {
    return succeeds([&] {
        // Both calls cost nothing while the shapes stay the same.
        for (int i = 0; i < std::ssize(inputs); ++i) {
            if (TfLiteInterpreterResizeInputTensor(interpreter, i, inputs[i].dims.data(), kTensorRank) != kTfLiteOk)
                return false;
        }
        const NewHandlerGuard guard;
        return TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk;
    });
}

/// Whether the interpreter's inputs have the shapes of `inputs` already.
bool hasShapes(const TfLiteInterpreter* interpreter, const TensorVec& inputs) {
    for (int i = 0; i < std::ssize(inputs); ++i) {
        const TfLiteTensor* tensor = TfLiteInterpreterGetInputTensor(interpreter, i);
        if (TfLiteTensorNumDims(tensor) != kTensorRank)
            return false;
        for (int dim = 0; dim < kTensorRank; ++dim) {
            if (TfLiteTensorDim(tensor, dim) != inputs[i].dims[dim])
                return false;
        }
    }
    return true;
}

} // namespace

void NuvrelBackend::Deleter::operator()(TfLiteModel* model) const {
    TfLiteModelDelete(model);
}

void NuvrelBackend::Deleter::operator()(TfLiteDelegate* delegate) const {
    TfLiteXNNPackDelegateDelete(delegate);
}

void NuvrelBackend::Deleter::operator()(TfLiteInterpreterOptions* options) const {
    TfLiteInterpreterOptionsDelete(options);
}

void NuvrelBackend::Deleter::operator()(TfLiteInterpreter* interpreter) const {
    TfLiteInterpreterDelete(interpreter);
}

BackendStatus NuvrelBackend::initInternal(const BackendConfig& config) {
    if (config.model_path.empty())
        return report(BackendStatus_Invalid, "model_path is invalid !!");
    Buffer file;
    if (!readWholeFile(config.model_path, file))
        return report(BackendStatus_NotLoaded, "load model buffer failed !!");
    std::span<const std::uint8_t> content;
    if (!skipModelMarker(file, content) || content.empty())
        return report(BackendStatus_Invalid, "model content is invalid !!");

    // The runtime reads weights where they lie, and behind the marker they would be misaligned.
    if (content.data() != file.data())
        std::memmove(file.data(), content.data(), content.size());
    content = {file.data(), content.size()};
    Handle<TfLiteModel> model(TfLiteModelCreate(content.data(), content.size()));
    if (!model)
        return report(BackendStatus_NotLoaded, "fail to create model !!");
    if (!hasSoundWindows(content))
        return report(BackendStatus_Invalid, "model content is invalid !!");
    m_mayDelegate = isSoundlyWired(content);
    m_modelBuffer = std::move(file);
    m_model = std::move(model);

    m_numThreads = config.num_threads;
    if (!createInterpreter()) {
        const char* message = m_options ? "fail to create interpreter !!" : "fail to create options !!";
        releaseModel();
        return report(BackendStatus_NotLoaded, message);
    }
    return BackendStatus_Ok;
}

BackendStatus NuvrelBackend::inferInternal(const TensorVec& inputs) {
    if (!m_interpreter && !createInterpreter())
        return report(BackendStatus_NotLoaded, "interpreter is null !!");
    if (std::ssize(inputs) != TfLiteInterpreterGetInputTensorCount(m_interpreter.get()))
        return report(BackendStatus_Invalid, "input number is wrong !!");
    if (const BackendStatus status = allocateInputTensor(inputs); status != BackendStatus_Ok)
        return status;
    if (!succeeds([&] { return TfLiteInterpreterInvoke(m_interpreter.get()) == kTfLiteOk; })) {
        releaseInterpreter();
        return report(BackendStatus_InvokeFailed, "fail to run invoke !!");
    }
    m_inferenceStarted = true;
    return BackendStatus_Ok;
}

BackendStatus NuvrelBackend::allocateInputTensor(const TensorVec& inputs) {
    if (inputs.empty())
        return report(BackendStatus_AllocateFailed, "input VETensor is null !!");

    // Checked before the runtime sees a shape: it would allocate a huge one, and some operators crash on an empty one.
    for (const VETensor& input : inputs) {
        if (!input.data)
            return report(BackendStatus_AllocateFailed, "inputs tensor data buffer is nullptr!!!");
        if (byteCount(input) != input.data.size())
            return report(BackendStatus_AllocateFailed, "inputs tensor inputDataSize != dataByteSize !!");
        if (input.data.size() == 0)
            return report(BackendStatus_AllocateFailed, "inputs tensor is empty !!");
    }
    if (!reshape(inputs)) {
        releaseInterpreter();
        return report(BackendStatus_AllocateFailed, "fail to allocate tensors !!");
    }

    for (int i = 0; i < std::ssize(inputs); ++i) {
        const Buffer& data = inputs[i].data;
        TfLiteTensor* tensor = TfLiteInterpreterGetInputTensor(m_interpreter.get(), i);
        if (!hasData(tensor) || TfLiteTensorByteSize(tensor) != data.size())
            return report(BackendStatus_AllocateFailed, "inputs tensor inputDataSize != dataByteSize !!");
        TfLiteTensorCopyFromBuffer(tensor, data.data(), data.size());
    }
    return BackendStatus_Ok;
}

bool NuvrelBackend::getOutputsTensors(TensorVec& outputs) {
    if (!m_inferenceStarted)
        return report(false, "inference is not started !!");
    if (!m_interpreter)
        return report(false, "interpreter is null !!");

    for (int i = 0; i < TfLiteInterpreterGetOutputTensorCount(m_interpreter.get()); ++i) {
        const TfLiteTensor* tensor = TfLiteInterpreterGetOutputTensor(m_interpreter.get(), i);
        if (!hasData(tensor))
            return false;
        VETensor output;
        const int rank = TfLiteTensorNumDims(tensor);
        if (rank > kTensorRank)
            return report(false, "output tensor dims is greater than 4!!");
        for (int dim = 0; dim < rank; ++dim)
            output.dims[dim] = std::max(TfLiteTensorDim(tensor, dim), 1);
        if (const char* name = TfLiteTensorName(tensor))
            output.name = name;
        output.params.type = TfLiteTensorType(tensor);
        output.elemSize = elemSizeOf(TfLiteTensorType(tensor));

        const std::size_t bytes = TfLiteTensorByteSize(tensor);
        if (output.elemSize == 0 || byteCount(output) != bytes)
            return report(false, "dimsSize != dataByteSize!!");
        output.data = Buffer::allocate(bytes);
        if (!output.data)
            return false;
        TfLiteTensorCopyToBuffer(tensor, output.data.data(), bytes);
        outputs.push_back(std::move(output));
    }
    return true;
}

bool NuvrelBackend::createInterpreter() {
    return (m_mayDelegate && createInterpreter(Kernels::Delegated)) || createInterpreter(Kernels::Plain);
}

bool NuvrelBackend::createInterpreter(Kernels kernels) {
    releaseInterpreter();
    return succeeds([&] {
        m_options.reset(TfLiteInterpreterOptionsCreate());
        if (!m_options)
            return false;
        if (m_numThreads > 0)
            TfLiteInterpreterOptionsSetNumThreads(m_options.get(), m_numThreads);
        if (kernels == Kernels::Delegated) {
            m_delegate.reset(createXnnpackDelegate());
            if (!m_delegate)
                return false;
            // Ahead of the delegate, so that it sees the shapes that the runtime's own kernels work out.
            m_probe.attachTo(m_options.get());
            TfLiteInterpreterOptionsAddDelegate(m_options.get(), m_delegate.get());
        }
        // With a delegate this allocates the tensors already, in the shapes that the file declares.
        const NewHandlerGuard guard;
        m_interpreter.reset(TfLiteInterpreterCreate(m_model.get(), m_options.get()));
        return m_interpreter != nullptr;
    });
}

bool NuvrelBackend::reshape(const TensorVec& inputs) {
    // Shapes that the delegate could not take put the model on the plain interpreter for those shapes alone. At others
    // the kernels are chosen as for a new interpreter, so that the model answers as it does in a new graph.
    if (m_plainForShape && !hasShapes(m_interpreter.get(), inputs) && !createInterpreter())
        return false;
    // The delegate crashes the process on an empty tensor, where the plain interpreter answers.
    if (allocateTensors(m_interpreter.get(), inputs) && !(m_delegate && m_probe.foundEmpty()))
        return true;
    if (!m_delegate)
        return false;
    m_plainForShape = createInterpreter(Kernels::Plain);
    return m_plainForShape && allocateTensors(m_interpreter.get(), inputs);
}

void NuvrelBackend::releaseInterpreter() {
    m_plainForShape = false;
    m_interpreter.reset();
    m_options.reset();
    m_delegate.reset();
}

void NuvrelBackend::releaseModel() {
    releaseInterpreter();
    m_model.reset();
    m_modelBuffer.reset();
}

} // namespace lumvara
