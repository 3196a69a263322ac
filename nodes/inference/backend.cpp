#include "nodes/inference/backend.h"

namespace lumvara {

BackendStatus backend::init(const BackendConfig& config) {
    if (m_modelLoaded)
        return report(BackendStatus_Ok, "The model has already been loaded !!");
    const BackendStatus status = initInternal(config);
    m_modelLoaded = status == BackendStatus_Ok;
    return status;
}

BackendStatus backend::infer(const TensorVec& inputs) {
    if (!m_modelLoaded)
        return report(BackendStatus_NotLoaded, "The model was not loaded before calling `infer` !!");
    return inferInternal(inputs);
}

} // namespace lumvara
