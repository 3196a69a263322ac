// Writes small TensorFlow Lite models, for tests, benchmarks and the example:
//
//     ModelWriter model;
//     const auto image = model.input({1, 8, 8, 3});
//     const auto sum = model.conv2d(image, model.constant({1, 1, 1, 3}, {1, 1, 1}), model.constant({1}, {0}));
//     model.output(model.logistic(sum));
//     folder.write("model.tflite", model.bytes());
//
// Images are batch, height, width, channel. The runtime works out the shape of every result, so none is given here.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumvara::test {

class ModelWriter {
public:
    using Shape = std::vector<int>;

    /// As the file numbers them, which is not how the runtime's C interface does.
    enum class Type : std::int8_t { Float32, Float16, Int32, UInt8, Int64, String, Bool, Int16, Int8 = 9 };
    enum class Padding : std::int8_t { Same, Valid };
    enum class Activation : std::int8_t { None, Relu };

    /// A tensor of this model.
    struct Tensor {
        int index;
    };

    /// Inputs and outputs are numbered in the order of these calls. An input may be an output too.
    Tensor input(Shape shape, Type type = Type::Float32);
    void output(Tensor tensor);

    /// Both throw unless the values fill the shape.
    Tensor constant(Shape shape, const std::vector<float>& values);
    Tensor intConstant(Shape shape, const std::vector<std::int32_t>& values);

    Tensor scalar(float value) { return constant({1}, {value}); }

    // Every result has the type of the first operand.

    /// The operands are broadcast against each other.
    Tensor add(Tensor a, Tensor b, Activation activation = Activation::None);
    Tensor sub(Tensor a, Tensor b, Activation activation = Activation::None);
    Tensor mul(Tensor a, Tensor b, Activation activation = Activation::None);

    Tensor averagePool(Tensor image, int height, int width, int stride = 1, Padding padding = Padding::Same);
    Tensor maxPool(Tensor image, int height, int width, int stride = 1, Padding padding = Padding::Same);

    /// The filter is output channels, height, width, input channels.
    Tensor conv2d(Tensor image, Tensor filter, Tensor bias, int stride = 1, Padding padding = Padding::Same,
                  Activation activation = Activation::None);

    /// The filter is 1, height, width, channels.
    Tensor depthwiseConv2d(Tensor image, Tensor filter, Tensor bias, int stride = 1, Padding padding = Padding::Same,
                           Activation activation = Activation::None);

    /// The weights are outputs by inputs. Any other shape of `rows` is cut into rows of that many inputs.
    Tensor fullyConnected(Tensor rows, Tensor weights, Tensor bias, Activation activation = Activation::None);

    Tensor logistic(Tensor values);

    /// Along the last dimension.
    Tensor softmax(Tensor values);

    /// One dimension may be -1, for whatever remains.
    Tensor reshape(Tensor values, const Shape& shape);

    Tensor mean(Tensor values, const std::vector<int>& axes, bool keepDimensions = false);

    /// The content of the model's file.
    std::string bytes() const;

private:
    /// One field of an operator's options, in the width that the file gives it.
    using Field = std::variant<std::int8_t, std::int32_t, float>;

    struct Options {
        std::uint8_t tag = 0;
        std::vector<Field> fields;
    };

    struct TensorEntry {
        Shape shape;
        Type type;
        std::string data; ///< Empty unless it is a constant.
    };

    struct OperatorEntry {
        std::int8_t code;
        std::vector<int> inputs;
        int output;
        Options options;
    };

    Tensor addTensor(TensorEntry entry);
    template <class T>
    Tensor addConstant(Shape shape, Type type, const std::vector<T>& values);
    Tensor addOperator(std::int8_t code, const std::vector<Tensor>& operands, Options options);

    std::vector<TensorEntry> m_tensors;
    std::vector<OperatorEntry> m_operators;
    std::vector<int> m_inputs;
    std::vector<int> m_outputs;
};

} // namespace lumvara::test
