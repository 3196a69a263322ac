#include "tests/support/model_writer.h"

#include <flatbuffers/flatbuffers.h>

#include <functional>
#include <numeric>
#include <stdexcept>

namespace lumvara::test {
namespace {

using flatbuffers::FlatBufferBuilder;
using Table = flatbuffers::Offset<void>;
using Tensor = ModelWriter::Tensor;

enum OperatorCode : std::int8_t {
    kAdd = 0,
    kAveragePool = 1,
    kConv = 3,
    kDepthwiseConv = 4,
    kFullyConnected = 9,
    kLogistic = 14,
    kMaxPool = 17,
    kMul = 18,
    kReshape = 22,
    kSoftmax = 25,
    kMean = 40,
    kSub = 41,
};

enum OptionsTag : std::uint8_t {
    kConvOptions = 1,
    kDepthwiseConvOptions = 2,
    kPoolOptions = 5,
    kFullyConnectedOptions = 8,
    kSoftmaxOptions = 9,
    kAddOptions = 11,
    kMulOptions = 21,
    kReducerOptions = 27,
    kSubOptions = 28,
};

constexpr std::uint32_t kSchemaVersion = 3;
constexpr std::int32_t kOperatorVersion = 1;
constexpr std::size_t kDataAlignment = 16;

template <class T>
std::int8_t byte(T value) {
    return static_cast<std::int8_t>(value);
}

template <class T>
void addField(FlatBufferBuilder& builder, flatbuffers::voffset_t slot, T value) {
    const flatbuffers::voffset_t field = flatbuffers::FieldIndexToOffset(slot);
    if constexpr (std::is_arithmetic_v<T>)
        builder.AddElement(field, value);
    else
        builder.AddOffset(field, value);
}

/// A table of these fields, from slot 0. A null offset leaves its slot empty.
template <class... Fields>
Table table(FlatBufferBuilder& builder, Fields... fields) {
    const flatbuffers::uoffset_t start = builder.StartTable();
    [[maybe_unused]] flatbuffers::voffset_t slot = 0;
    (addField(builder, slot++, fields), ...);
    return builder.EndTable(start);
}

Table bufferTable(FlatBufferBuilder& builder, const std::string& data) {
    builder.ForceVectorAlignment(data.size(), 1, kDataAlignment);
    return table(builder, builder.CreateVector(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

} // namespace

Tensor ModelWriter::input(Shape shape, Type type) {
    const Tensor tensor = addTensor({std::move(shape), type, {}});
    m_inputs.push_back(tensor.index);
    return tensor;
}

void ModelWriter::output(Tensor tensor) {
    m_outputs.push_back(tensor.index);
}

Tensor ModelWriter::constant(Shape shape, const std::vector<float>& values) {
    return addConstant(std::move(shape), Type::Float32, values);
}

Tensor ModelWriter::intConstant(Shape shape, const std::vector<std::int32_t>& values) {
    return addConstant(std::move(shape), Type::Int32, values);
}

Tensor ModelWriter::add(Tensor a, Tensor b, Activation activation) {
    return addOperator(kAdd, {a, b}, {kAddOptions, {byte(activation)}});
}

Tensor ModelWriter::sub(Tensor a, Tensor b, Activation activation) {
    return addOperator(kSub, {a, b}, {kSubOptions, {byte(activation)}});
}

Tensor ModelWriter::mul(Tensor a, Tensor b, Activation activation) {
    return addOperator(kMul, {a, b}, {kMulOptions, {byte(activation)}});
}

Tensor ModelWriter::averagePool(Tensor image, int height, int width, int stride, Padding padding) {
    return addOperator(kAveragePool, {image}, {kPoolOptions, {byte(padding), stride, stride, width, height}});
}

Tensor ModelWriter::maxPool(Tensor image, int height, int width, int stride, Padding padding) {
    return addOperator(kMaxPool, {image}, {kPoolOptions, {byte(padding), stride, stride, width, height}});
}

Tensor ModelWriter::conv2d(Tensor image, Tensor filter, Tensor bias, int stride, Padding padding,
                           Activation activation) {
    return addOperator(kConv, {image, filter, bias}, {kConvOptions, {byte(padding), stride, stride, byte(activation)}});
}

Tensor ModelWriter::depthwiseConv2d(Tensor image, Tensor filter, Tensor bias, int stride, Padding padding,
                                    Activation activation) {
    constexpr int kDepthMultiplier = 1;
    return addOperator(kDepthwiseConv, {image, filter, bias},
                       {kDepthwiseConvOptions, {byte(padding), stride, stride, kDepthMultiplier, byte(activation)}});
}

Tensor ModelWriter::fullyConnected(Tensor rows, Tensor weights, Tensor bias, Activation activation) {
    return addOperator(kFullyConnected, {rows, weights, bias}, {kFullyConnectedOptions, {byte(activation)}});
}

Tensor ModelWriter::logistic(Tensor values) {
    return addOperator(kLogistic, {values}, {});
}

Tensor ModelWriter::softmax(Tensor values) {
    constexpr float kBeta = 1;
    return addOperator(kSoftmax, {values}, {kSoftmaxOptions, {kBeta}});
}

Tensor ModelWriter::reshape(Tensor values, const Shape& shape) {
    return addOperator(kReshape, {values, intConstant({static_cast<int>(shape.size())}, shape)}, {});
}

Tensor ModelWriter::mean(Tensor values, const std::vector<int>& axes, bool keepDimensions) {
    return addOperator(kMean, {values, intConstant({static_cast<int>(axes.size())}, axes)},
                       {kReducerOptions, {byte(keepDimensions)}});
}

std::string ModelWriter::bytes() const {
    FlatBufferBuilder builder;

    // Buffer 0 is empty, and serves every tensor that is not a constant.
    std::vector<Table> buffers{table(builder)};
    std::vector<Table> tensors;
    for (const TensorEntry& tensor : m_tensors) {
        std::uint32_t buffer = 0;
        if (!tensor.data.empty()) {
            buffer = static_cast<std::uint32_t>(buffers.size());
            buffers.push_back(bufferTable(builder, tensor.data));
        }
        const auto shape = builder.CreateVector(tensor.shape);
        const auto name = builder.CreateString("tensor" + std::to_string(tensors.size()));
        tensors.push_back(table(builder, shape, byte(tensor.type), buffer, name));
    }

    // Each operator gets an entry of its own among the codes.
    std::vector<Table> codes;
    std::vector<Table> operators;
    for (const OperatorEntry& op : m_operators) {
        const auto codeIndex = static_cast<std::uint32_t>(codes.size());
        codes.push_back(table(builder, op.code, Table(), kOperatorVersion, std::int32_t{op.code}));

        Table options;
        if (op.options.tag != 0) {
            const flatbuffers::uoffset_t start = builder.StartTable();
            flatbuffers::voffset_t slot = 0;
            for (const Field& field : op.options.fields)
                std::visit([&](auto value) { addField(builder, slot++, value); }, field);
            options = builder.EndTable(start);
        }
        const auto inputs = builder.CreateVector(op.inputs);
        const auto outputs = builder.CreateVector(&op.output, 1);
        operators.push_back(table(builder, codeIndex, inputs, outputs, op.options.tag, options));
    }

    const auto tensorList = builder.CreateVector(tensors);
    const auto inputs = builder.CreateVector(m_inputs);
    const auto outputs = builder.CreateVector(m_outputs);
    const Table subgraph = table(builder, tensorList, inputs, outputs, builder.CreateVector(operators));

    const auto codeList = builder.CreateVector(codes);
    const auto subgraphs = builder.CreateVector(&subgraph, 1);
    builder.Finish(table(builder, kSchemaVersion, codeList, subgraphs, Table(), builder.CreateVector(buffers)), "TFL3");
    return {reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()};
}

Tensor ModelWriter::addTensor(TensorEntry entry) {
    m_tensors.push_back(std::move(entry));
    return {static_cast<int>(m_tensors.size()) - 1};
}

template <class T>
Tensor ModelWriter::addConstant(Shape shape, Type type, const std::vector<T>& values) {
    if (std::accumulate(shape.begin(), shape.end(), std::size_t{1}, std::multiplies()) != values.size())
        throw std::invalid_argument("the values of a constant do not fill its shape");
    std::string data(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    return addTensor({std::move(shape), type, std::move(data)});
}

Tensor ModelWriter::addOperator(std::int8_t code, const std::vector<Tensor>& operands, Options options) {
    std::vector<int> inputs;
    for (const Tensor operand : operands)
        inputs.push_back(operand.index);
    const Tensor result = addTensor({{}, m_tensors.at(inputs.front()).type, {}});
    m_operators.push_back({code, std::move(inputs), result.index, std::move(options)});
    return result;
}

} // namespace lumvara::test
