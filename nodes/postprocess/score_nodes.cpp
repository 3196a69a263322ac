// The nodes that turn a model's raw values into scores, and the test for an empty result.
#include "framework/node_registry.h"

#include <algorithm>
#include <cmath>

namespace lumvara {
namespace {

float sigmoid(float value) {
    return 1 / (static_cast<float>(std::exp(-double{value})) + 1);
}

float sumOfExponentials(const FloatVec& values) {
    float sum = 0;
    for (const float value : values)
        sum += std::exp(value);
    return sum;
}

void softMax(FloatVec& values) {
    if (values.empty())
        return;
    const float largest = std::ranges::max(values);
    float sum = 0;
    for (float& value : values) {
        value = std::exp(value - largest);
        sum += value;
    }
    for (float& value : values)
        value /= sum;
}

void sigmoidEach(FloatVec& values) {
    std::ranges::transform(values, values.begin(), sigmoid);
}

/// The twin score nodes, which differ only in the function that turns a vector into its scores.
/// Input: a float vector (popped). Output: a float vector of the same length.
template <NodeType Type, void (*Score)(FloatVec&)>
class ScoreNode final : public Node {
public:
    NodeType getNodeType() const override { return Type; }
    int forwrad(DataStream* data) override;
};

template <NodeType Type, void (*Score)(FloatVec&)>
int ScoreNode<Type, Score>::forwrad(DataStream* data) try {
    // The softmax node too speaks as the sigmoid node: hosts and log readers match these texts.
    if (inputNames.empty())
        return fail("Sigmoid node inputNames size < 1!");
    FloatVec values;
    if (!data->pop(inputNames[0], values))
        return fail("Sigmoid node pop input data failed!");
    Score(values);
    return publish(*data, std::move(values));
} catch (...) {
    return failWithCurrentException();
}

/// Maps every value into the range from 0 to 1 with the logistic function.
using SigmoidNode = ScoreNode<NodeType_Sigmoid, sigmoidEach>;

/// Turns values into probabilities that sum to 1.
using SoftMaxNode = ScoreNode<NodeType_SoftMax, softMax>;

/// Divides each value's exponential by the sum of them all: a softmax that fails where that sum is 0.
/// Input: a float vector (popped). Output: a float vector of the same length.
class EigenvalueNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_Eigenvalue; }
    int forwrad(DataStream* data) override;
};

int EigenvalueNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("Eigenvalue node inputNames size < 1!");
    FloatVec values;
    if (!data->pop(inputNames[0], values))
        return fail("Eigenvalue node pop input data failed!");

    const float sum = sumOfExponentials(values);
    if (sum == 0)
        return fail("Eigenvalue node denominator equal to 0!");
    // Subtracting the maximum changes the last bits of the result, so it is done only where the plain sum overflows.
    if (std::isinf(sum))
        softMax(values);
    else
        std::ranges::transform(values, values.begin(), [sum](float value) { return std::exp(value) / sum; });
    return publish(*data, std::move(values));
} catch (...) {
    return failWithCurrentException();
}

/// Tells whether a value holds anything, in the sense of `VarValue::isEmpty`.
/// Input: a value of any kind (popped). Output: a flag.
class CheckVecNotEmptyNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_CheckVecNotEmpty; }
    int forwrad(DataStream* data) override;
};

int CheckVecNotEmptyNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("CheckVecNotEmpty node inputNames size < 1!");
    const VarValue* value = data->findValue(inputNames[0]);
    if (!value)
        return fail("CheckVecNotEmpty node pop input data failed!");
    const bool holdsAnything = !value->isEmpty();
    data->erase(inputNames[0]);
    return publish(*data, holdsAnything);
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<SigmoidNode> sigmoidFactory(NodeType_Sigmoid);
const FactoryItem_Node<SoftMaxNode> softMaxFactory(NodeType_SoftMax);
const FactoryItem_Node<EigenvalueNode> eigenvalueFactory(NodeType_Eigenvalue);
const FactoryItem_Node<CheckVecNotEmptyNode> checkVecNotEmptyFactory(NodeType_CheckVecNotEmpty);

} // namespace
} // namespace lumvara
