#include "framework/node_registry.h"
#include "nodes/inference/nuvrel_backend.h"

namespace lumvara {
namespace {

enum class BackendType : int { Nuvrel = 0 };

constexpr std::size_t kMaxModelFiles = 2;

/// Nothing when memory is exhausted.
std::optional<TensorVec> deepCopy(TensorVec tensors) {
    for (VETensor& tensor : tensors) {
        tensor.data = Buffer::copyOf(tensor.data.data(), tensor.data.size());
        if (!tensor.data)
            return std::nullopt;
    }
    return tensors;
}

/// Runs a model, which it loads in the first run and then keeps.
/// Inputs: a tensor for each input of the model, in its order, and the paths of the model files (all popped).
/// Output: the list of the model's outputs, with data of its own under each name.
class InferenceNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Inference; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    bool popModelPaths(DataStream& data);
    bool initBackend();
    int publishSeparately(DataStream& data, const TensorVec& outputs) const;

    std::unique_ptr<backend> m_backend;
    bool m_backendReady = false;
    BackendType m_backendType = BackendType::Nuvrel;
    int m_precision = 0;
    std::vector<std::string> m_modelFileNames;
    std::vector<std::u16string> m_modelPaths;
};

bool InferenceNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"precision", 0}}, {"backendType", "modelFileNames"}))
        return reject("Inference node init param failed!!");
    return read("backendType", m_backendType, "Inference node get backend type failed!")
           && read("precision", m_precision, "Inference node get precision failed!")
           && read("modelFileNames", m_modelFileNames, "Inference node get model file names failed!")
           && (m_modelFileNames.size() <= kMaxModelFiles || reject("Inference node get model file names failed!"));
}

int InferenceNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("Inference node inputNames size < 1!");
    TensorVec inputs;
    for (const std::string& inputName : inputNames) {
        if (!data->pop(inputName, inputs.emplace_back()))
            return fail("Inference node pop input data failed!");
    }
    // Also once the model is loaded, so that the paths do not remain among the graph's outputs.
    if (!popModelPaths(*data))
        return fail("Inference node pop file path failed!");
    if (!initBackend())
        return fail("Inference node init backend failed!");
    if (m_backend->infer(inputs) != BackendStatus_Ok)
        return fail("Inference node backend inference failed!");
    releaseTensorData(inputs); // so that the outputs can take their memory

    TensorVec outputs;
    if (!m_backend->getOutputsTensors(outputs) || outputs.empty())
        return fail("Inference node getOutputsTensors failed!");
    return publishSeparately(*data, outputs);
} catch (...) {
    return failWithCurrentException();
}

bool InferenceNode::popModelPaths(DataStream& data) {
    m_modelPaths.clear();
    for (const std::string& fileName : m_modelFileNames) {
        if (!data.pop(fileName, m_modelPaths.emplace_back()))
            return false;
    }
    return true;
}

bool InferenceNode::initBackend() {
    if (m_backendReady)
        return true;
    if (!m_backend) {
        if (m_backendType != BackendType::Nuvrel)
            return false;
        m_backend = std::make_unique<NuvrelBackend>();
        m_backend->setErrorMsg(errorMsg);
    }

    BackendConfig config;
    if (!m_modelPaths.empty())
        config.model_path = m_modelPaths[0];
    if (m_modelPaths.size() > 1)
        config.second_model_path = m_modelPaths[1];
    config.precision = m_precision;
    m_backendReady = m_backend->init(config) == BackendStatus_Ok;
    return m_backendReady;
}

int InferenceNode::publishSeparately(DataStream& data, const TensorVec& outputs) const {
    for (std::size_t i = 0; i < outputNames.size(); ++i) {
        std::optional<TensorVec> list = i == 0 ? outputs : deepCopy(outputs);
        if (!list)
            return StatusCode_OutOfMemory; // without a message; the names before this one keep their lists
        data.push(outputNames[i], std::move(*list));
    }
    return StatusCode_Ok;
}

const FactoryItem_Node<InferenceNode> inferenceFactory(NodeType_Inference);

} // namespace
} // namespace lumvara
