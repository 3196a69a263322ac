#include "nodes/inference/shape_probe.h"

#include <algorithm>
#include <span>

namespace lumvara {
namespace {

/// A constant is the same at every shape, and an empty one may stand for the shape of a scalar.
bool isEmptyVariable(const TfLiteContext& context, int index) {
    if (index == kTfLiteOptionalTensor)
        return false;
    if (index < 0 || static_cast<std::size_t>(index) >= context.tensors_size)
        return true;
    const TfLiteTensor& tensor = context.tensors[index];
    if (tensor.allocation_type == kTfLiteMmapRo)
        return false;
    return !tensor.dims
           || std::ranges::any_of(std::span(tensor.dims->data, tensor.dims->size), [](int d) { return d <= 0; });
}

bool hasEmptyOperand(TfLiteContext& context) {
    TfLiteIntArray* plan = nullptr;
    if (context.GetExecutionPlan(&context, &plan) != kTfLiteOk)
        return true;
    for (const int nodeIndex : std::span(plan->data, plan->size)) {
        TfLiteNode* node = nullptr;
        TfLiteRegistration* registration = nullptr;
        if (context.GetNodeAndRegistration(&context, nodeIndex, &node, &registration) != kTfLiteOk)
            return true;
        for (const TfLiteIntArray* operands : {node->inputs, node->outputs}) {
            if (std::ranges::any_of(std::span(operands->data, operands->size),
                                    [&](int index) { return isEmptyVariable(context, index); }))
                return true;
        }
    }
    return false;
}

} // namespace

ShapeProbe::ShapeProbe() : m_delegate(TfLiteDelegateCreate()) {
    m_delegate.data_ = this;
    m_delegate.Prepare = prepare;
}

void ShapeProbe::attachTo(TfLiteInterpreterOptions* options) {
    m_main = nullptr;
    m_mainEmpty = m_otherEmpty = false;
    TfLiteInterpreterOptionsAddDelegate(options, &m_delegate);
}

TfLiteStatus ShapeProbe::prepare(TfLiteContext* context, TfLiteDelegate* delegate) {
    auto& probe = *static_cast<ShapeProbe*>(delegate->data_);
    const bool empty = hasEmptyOperand(*context);
    // The runtime prepares the main subgraph first, and only its shapes follow the inputs'. Another one, such as the
    // body of a loop, may be prepared again while the model runs, when it is too late to choose: what it showed once
    // counts for good.
    if (!probe.m_main)
        probe.m_main = context;
    if (context == probe.m_main)
        probe.m_mainEmpty = empty;
    else
        probe.m_otherEmpty = probe.m_otherEmpty || empty;
    return kTfLiteOk;
}

} // namespace lumvara
