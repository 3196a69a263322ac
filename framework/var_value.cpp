#include "framework/var_value.h"

namespace lumvara {

void releaseTensorData(TensorVec& tensors) {
    for (VETensor& tensor : tensors)
        tensor.data.reset();
}

// Out of line, so that every node does not get its own copy of the code for thirteen members.
VarValue::VarValue() = default;
VarValue::VarValue(const VarValue&) = default;
VarValue::VarValue(VarValue&&) noexcept = default;
VarValue& VarValue::operator=(const VarValue&) = default;
VarValue& VarValue::operator=(VarValue&&) noexcept = default;
VarValue::~VarValue() = default;

bool VarValue::isEmpty() const {
    return std::get<std::u16string>(m_members).empty() && std::get<cv::Mat>(m_members).empty()
           && std::get<TensorVec>(m_members).empty() && std::get<FloatVec>(m_members).empty()
           && std::get<IntVec>(m_members).empty() && std::get<IntThreeDimVec>(m_members).empty()
           && std::get<FloatTwoDimVec>(m_members).empty();
}

} // namespace lumvara
