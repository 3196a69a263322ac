/*
 * Runs the inference node, and once its backend directly, on small models that are built in
 * memory, and compares the results with sums worked by hand or with a plain interpreter. The
 * fixture writes a model to a temporary folder, pushes its path under "model" and runs the node on
 * the given inputs. A node keeps the first model it loads, so a test that needs another model must
 * first replace the node with a new one. Failed loads leave the node without a model, and several
 * tests use one node for a row of failures and then a success.
 */
#include "nodes/inference/model_checks.h"
#include "nodes/inference/nuvrel_backend.h"
#include "tests/support/bare_interpreter.h"
#include "tests/support/model_writer.h"
#include "tests/support/node_runner.h"
#include "tests/support/own_process.h"
#include "tests/support/temp_folder.h"

#include <numeric>

extern "C" {

// These names belong to the linker's --wrap option: calls to TfLiteModelCreate arrive at the
// __wrap_ function, and __real_ leads to the library's own. The tests must be linked with that
// option for the check to take part.
TfLiteModel* __real_TfLiteModelCreate(const void* bytes, std::size_t size);

// Every model of these tests passes here, for most processors would not complain of a misaligned one.
TfLiteModel* __wrap_TfLiteModelCreate(const void* bytes, std::size_t size) {
    // An EXPECT, because an ASSERT returns without a value and does not compile in a function that
    // gives back a pointer.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::max_align_t), 0U);
    return __real_TfLiteModelCreate(bytes, size);
}
}

namespace lumvara::test {
namespace {

using testing::ElementsAre;
using Padding = ModelWriter::Padding;
using Type = ModelWriter::Type;

// The marker is 14 bytes long. A model used in place behind it would start 14 bytes into the
// buffer, which is not a multiple of the alignment that the wrapper above checks.
const std::string kMarker = "VELBRISAMODELS";

/// The sums of the input's pairs of channels.
std::string pairSumModel(const ModelWriter::Shape& declaredShape = {1, 1, 1, 2}) {
    ModelWriter model;
    // A 1x1 filter with both weights 1 and no bias: the pair {3, 4} gives 7, and a 1x2x1x2 input
    // {1, 2, 3, 4} gives {3, 7}. The declared shape is only what the file says; the tests may feed
    // another.
    model.output(model.conv2d(model.input(declaredShape), model.constant({1, 1, 1, 2}, {1, 1}), model.scalar(0)));
    return model.bytes();
}

/// A 3x3 filter for an image of one channel, whose sums the delegate rounds otherwise than the plain interpreter.
ModelWriter::Tensor filter(ModelWriter& model) {
    FloatVec weights(9);
    // The weights run 1, 0.27, -0.86 and so on: fractions of both signs, whose sum depends in its
    // last bits on the order of the additions.
    std::ranges::generate(weights, [i = 0]() mutable { return std::cos(1.3F * static_cast<float>(i++)); });
    // With one channel in and one out, the same shape serves conv2d and the depthwise convolution
    // alike.
    return model.constant({1, 3, 3, 1}, weights);
}

/// What the plain interpreter gives for a model of one input: its first output, or nothing when it cannot take the
/// input's shape.
std::optional<FloatVec> plainOutput(const std::filesystem::path& model, const VETensor& input) try {
    BareInterpreter bare(model, BareInterpreter::Kernels::Plain);
    bare.reshape(input.dims);
    std::memcpy(bare.input(), input.data.data(), input.data.size());
    bare.invoke();
    // An output without elements comes back as an empty vector, which callers must tell apart from
    // no value at all, the sign of a refused shape.
    return bare.output(0);
} catch (const std::runtime_error&) {
    return std::nullopt;
}

// Reshaping moves no data, so the output's bytes equal the input's whatever the type. A dimension
// of -1 is worked out from the number of elements.
std::string reshapeModel(Type type, const ModelWriter::Shape& shape) {
    ModelWriter model;
    model.output(model.reshape(model.input({1, 1, 1, 2}, type), shape));
    return model.bytes();
}

class Inference : public testing::Test {
protected:
    /// Only a node without a model yet reads the file.
    Outcome run(const std::string& file, const std::vector<VarValue>& inputs) {
        // The path is pushed on each run, whether or not the node still needs it, so that a retry
        // after a failed load finds a file.
        node.data.push("model", folder.write("model", file).u16string());
        return node.run(inputs);
    }

    // Copies the values out, so the result stays as it is when the node runs again. A missing
    // tensor makes at() throw instead of reading past the list.
    FloatVec firstOutput(const std::string& name = "out") const {
        const auto values = node.output<TensorVec>(name).at(0).data.as<float>();
        return {values.begin(), values.end()};
    }

    static NodeRunner newNode() {
        return NodeRunner("InferenceNode", R"("backendType": 0, "modelFileNames": ["model"])");
    }

    const VETensor pair = floatTensor({1, 1, 1, 2}, {3, 4});
    TempFolder folder;
    NodeRunner node = newNode();
};

TEST_F(Inference, EachOutputNameGetsDataOfItsOwn) {
    node.outputNames = {"a", "b"};
    ASSERT_EQ(run(pairSumModel(), {pair}), kSuccess);
    // Neither "model" nor "in0" is left: the run has used up the path and the input.
    EXPECT_THAT(node.data.getNames(), ElementsAre("a", "b"));
    // The model has one output and both names receive it. Overwriting it under "a" would also
    // change "b" if the two shared a buffer.
    node.output<TensorVec>("a").at(0).data.as<float>()[0] = 0;
    EXPECT_THAT(firstOutput("b"), ElementsAre(7));
}

TEST_F(Inference, AnOutputCarriesItsTypeAndFourDimensions) {
    const std::tuple<Type, TfLiteType, int> cases[] = {
        {Type::Float32, kTfLiteFloat32, 4},
        {Type::UInt8, kTfLiteUInt8, 1},
        {Type::Int16, kTfLiteInt16, 2},
        {Type::Int64, kTfLiteInt64, 8},
    };
    for (const auto& [fileType, type, elemSize] : cases) {
        node = newNode();
        // Six elements of at most 8 bytes need no more than the 48 characters of the string.
        const VETensor input{
            "", {1, 2, 3, 1}, {}, elemSize, Buffer::copyOf(std::string(48, 'x').data(), 6UL * elemSize)};
        ASSERT_EQ(run(reshapeModel(fileType, {-1, 2}), {input}), kSuccess);
        const VETensor output = node.output<TensorVec>().at(0);
        // Six elements reshaped to {-1, 2} make 3 x 2, and the missing dimensions are filled with
        // ones at the end.
        EXPECT_THAT(output.dims, ElementsAre(3, 2, 1, 1));
        EXPECT_EQ(output.params.type, type);
        EXPECT_EQ(output.elemSize, elemSize);
        EXPECT_EQ(output.name, "tensor2");
        EXPECT_THAT(output.data.as<char>(), testing::ElementsAreArray(input.data.as<char>()));
    }
}

TEST_F(Inference, AFailedLoadNamesItsCauseAndIsTriedAgain) {
    const std::string model = pairSumModel();
    // One node goes through all these failures. Each call has to read its own file, which works
    // only if the failure before it left no model behind.
    EXPECT_EQ(run("", {pair}), failure("load model buffer failed !!"));
    EXPECT_EQ(run(kMarker, {pair}), failure("model content is invalid !!"));
    EXPECT_EQ(run("not a model at all", {pair}), failure("fail to create model !!"));
    // The last bytes may be mere padding.
    for (std::size_t length = 1; length < model.size() - 16; ++length)
        ASSERT_EQ(run(model.substr(0, length), {pair}), failure("fail to create model !!")) << length;
    EXPECT_EQ(run(reshapeModel(Type{99}, {2}), {pair}), failure("fail to create interpreter !!"));
    // Models that can be parsed but whose pooling numbers make no sense: a stride of 0, a negative
    // window, a window whose area of 2^60 exceeds 32 bits, and an oversized stride. They get the
    // same message as a marker with nothing behind it.
    for (const auto& [window, stride] : {std::pair(2, 0), {-2, 1}, {1 << 30, 1}, {2, 65536}}) {
        ModelWriter pool;
        pool.output(pool.maxPool(pool.input({1, 1, 1, 2}), window, window, stride));
        EXPECT_EQ(run(pool.bytes(), {pair}), failure("model content is invalid !!")) << window << ' ' << stride;
    }

    ASSERT_EQ(run(kMarker + model, {pair}), kSuccess);
    EXPECT_THAT(firstOutput(), ElementsAre(7));
    // The empty file would fail to load, so success shows that the loaded model is kept and the
    // file is left alone.
    EXPECT_EQ(run("", {pair}), kSuccess);
}

TEST_F(Inference, ABadInputSpoilsOnlyItsOwnRun) {
    const Outcome wrongSize = failure("inputs tensor inputDataSize != dataByteSize !!");
    // The sizes are chosen to mislead a careless check. 32768 x 32768 x 2 floats are 2^33 bytes,
    // which would wrap to 0 in 32 bits and so match the empty data. Two one-byte elements have the
    // right shape but only 2 of the 8 bytes that the model's floats need.
    const std::pair<std::vector<VarValue>, Outcome> cases[] = {
        {{}, failure("Inference node inputNames size < 1!")},
        {{pair, {}}, failure("Inference node pop input data failed!")},
        {{pair, pair}, failure("input number is wrong !!")},
        {{floatTensor({1, 1, 1, 3}, {1, 2, 3})}, failure("fail to allocate tensors !!")},
        {{VETensor{"", {1, 1, 1, 2}, {}, 1, Buffer::allocate(2)}}, wrongSize},
        {{floatTensor({1, 1, 9, 2}, {1, 2})}, wrongSize},
        {{floatTensor({1, 32768, 32768, 2}, {})}, wrongSize},
        {{floatTensor({1, 1, 0, 2}, {})}, failure("inputs tensor is empty !!")},
        {{VETensor{"", {1, 1, 1, 2}, {}, 4, {}}}, failure("inputs tensor data buffer is nullptr!!!")},
    };
    for (const auto& [inputs, outcome] : cases) {
        EXPECT_EQ(run(pairSumModel(), inputs), outcome);
        // The input is removed even when the run fails, so it cannot leak into the next one.
        EXPECT_FALSE(node.holds("in0"));
        // The good run has another shape than the declared one, so the node must also recover its
        // ability to reshape: 1 + 2 = 3 and 3 + 4 = 7.
        ASSERT_EQ(run(pairSumModel(), {floatTensor({1, 2, 1, 2}, {1, 2, 3, 4})}), kSuccess) << outcome;
        EXPECT_THAT(firstOutput(), ElementsAre(3, 7));
    }
}

TEST_F(Inference, AModelThatWillNotLoadOrAllocateWithTheDelegateRunsWithoutIt) {
    // The delegate prepares the declared shape, whose three channels do not suit the filter.
    ASSERT_EQ(run(pairSumModel({1, 1, 1, 3}), {pair}), kSuccess);
    EXPECT_THAT(firstOutput(), ElementsAre(7));

    // Under the delegate, a model without operators keeps its declared shape.
    ModelWriter identity;
    // The input itself is the output. It is declared with one element and fed two, so getting both
    // back shows that the new shape took effect.
    identity.output(identity.input({1}));
    node = newNode();
    ASSERT_EQ(run(identity.bytes(), {pair}), kSuccess);
    EXPECT_THAT(firstOutput(), ElementsAre(3, 4));
}

TEST_F(Inference, AShapeThatEmptiesATensorInsideIsLeftToThePlainInterpreter) {
    // Without padding, a window of 3 at stride 2 turns a side of 5 into 2, a side of 4 into 1, and
    // a side of 1 or 2 into 0. That zero is the empty tensor inside the model.
    const auto pool = [](auto pooling, ModelWriter::Shape declared, bool mean) {
        ModelWriter model;
        const auto image = model.input(std::move(declared));
        const auto pooled = (model.*pooling)(image, 3, 3, 2, Padding::Valid);
        model.output(mean ? model.mean(pooled, {1, 2}, true) : pooled);
        return model.bytes();
    };
    const auto window = [](auto convolution, int stride) {
        ModelWriter model;
        const auto image = model.input({1, 5, 5, 1});
        // A call through a member pointer gets no default arguments, so all of them are written
        // out here.
        const auto features = (model.*convolution)(image, filter(model), model.scalar(0.01F), stride, Padding::Valid,
                                                   ModelWriter::Activation::None);
        model.output(model.mean(model.maxPool(features, 2, 2), {1, 2}, true));
        return model.bytes();
    };
    const std::pair<const char*, std::string> models[] = {
        {"max-pool", pool(&ModelWriter::maxPool, {1, 5, 5, 1}, false)},
        {"max-pool and mean", pool(&ModelWriter::maxPool, {1, 5, 5, 1}, true)},
        {"max-pool and mean, declared too small", pool(&ModelWriter::maxPool, {1, 2, 2, 1}, true)},
        {"average pool and mean", pool(&ModelWriter::averagePool, {1, 5, 5, 1}, true)},
        {"convolution", window(&ModelWriter::conv2d, 1)},
        {"depthwise convolution", window(&ModelWriter::depthwiseConv2d, 2)},
    };
    // One node sees these shapes in turn, so their order matters: it starts with one that empties
    // a tensor, repeats 1x1 at once, and reaches 4x9 twice, both times straight after a shape that
    // leaves nothing in the pooled tensor.
    const std::pair<int, int> sizes[] = {{2, 2}, {4, 9}, {1, 1}, {1, 1}, {5, 5}, {1, 9}, {4, 9}};

    // The delegate crashes the process, so the models run in one of their own.
    inOwnProcess([&] {
        for (const auto& [name, model] : models) {
            node = newNode();
            for (const auto& [height, width] : sizes) {
                SCOPED_TRACE(testing::Message() << name << " at " << height << 'x' << width);
                FloatVec values(static_cast<std::size_t>(height) * width);
                std::ranges::generate(values, [i = 0]() mutable { return std::sin(static_cast<float>(++i)); });
                const VETensor input = floatTensor({1, height, width, 1}, values);
                const std::optional<FloatVec> plain = plainOutput(folder.write("model", model), input);
                const Outcome outcome = run(model, {input});
                // No value means that the plain interpreter refused the shape, and the node must
                // then report a failed allocation.
                if (!plain) {
                    EXPECT_EQ(outcome, failure("fail to allocate tensors !!"));
                    continue;
                }
                // Here the model did run but its output has no elements, which the node reports as
                // a failure of its own kind.
                if (plain->empty()) {
                    EXPECT_EQ(outcome, failure("dimsSize != dataByteSize!!"));
                    continue;
                }
                ASSERT_EQ(outcome, kSuccess);
                // The mean over an emptied tensor is 0 / 0, so NaN is an expected result and has
                // to count as equal to NaN.
                EXPECT_THAT(firstOutput(), testing::Pointwise(testing::NanSensitiveFloatNear(1e-4F), *plain));

                // Whatever the shapes before, the same kernels as in a new node, which round in their own way.
                NodeRunner fresh = newNode();
                // The new node reads the file that the run above has just written.
                fresh.data.push("model", (folder / "model").u16string());
                ASSERT_EQ(fresh.run({input}), kSuccess);
                const auto expected = fresh.output<TensorVec>().at(0).data.as<float>();
                EXPECT_THAT(firstOutput(), testing::Pointwise(testing::NanSensitiveFloatNear(0),
                                                              FloatVec(expected.begin(), expected.end())));
            }
        }
    });
}

TEST_F(Inference, WiringThatWouldCrashTheDelegateIsLeftToThePlainInterpreter) {
    ModelWriter sound;
    const auto input = sound.input({1, 1, 1, 2});
    const auto doubled = sound.add(input, input);
    sound.output(doubled);

    // Copies of the writer start from the same sound model, so each variant differs in only one
    // respect. Here that is an operator whose result is neither read nor declared as an output.
    ModelWriter unusedResult = sound;
    unusedResult.logistic(doubled);
    ASSERT_EQ(run(unusedResult.bytes(), {pair}), kSuccess);
    EXPECT_THAT(firstOutput(), ElementsAre(6, 8));

    // A result that is read before it is written, and a tensor that does not exist.
    for (const int index : {doubled.index + 2, 99}) {
        ModelWriter garbled = sound;
        // The sum becomes tensor doubled.index + 1 and the logistic result doubled.index + 2. With
        // that second index as an operand, the sum needs the result of the operator after it.
        garbled.output(garbled.logistic(garbled.add(doubled, {index})));
        const std::string file = garbled.bytes();
        // The wiring check is called directly on the bytes, and the garbled model is never run.
        EXPECT_FALSE(isSoundlyWired({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}));
    }
}

TEST_F(Inference, RefusesOutputsThatATensorCannotHold) {
    ModelWriter silent;
    silent.input({1});
    ModelWriter hollow = silent;
    hollow.output(hollow.constant({2, 0}, {}));
    // In turn: five dimensions where a tensor has room for four, a constant output of 2 x 0
    // elements, and a model that declares no output.
    const std::pair<std::string, const char*> cases[] = {
        {reshapeModel(Type::Float32, {1, 1, 1, 1, 2}), "output tensor dims is greater than 4!!"},
        {hollow.bytes(), "dimsSize != dataByteSize!!"},
        {silent.bytes(), "Inference node getOutputsTensors failed!"},
    };
    for (const auto& [model, message] : cases) {
        node = newNode();
        EXPECT_EQ(run(model, {pair}), failure(message));
        // A refused output leaves nothing under the output's name, and the input is gone as well.
        EXPECT_THAT(node.data.getNames(), ElementsAre());
    }
}

TEST_F(Inference, ChecksItsBackendAndFilesOnlyWhenItRuns) {
    const std::pair<const char*, Outcome> cases[] = {
        {R"("backendType": 1, "modelFileNames": ["model"])", failure("Inference node init backend failed!")},
        {R"("backendType": 0, "modelFileNames": [])", failure("model_path is invalid !!")},
        {R"("backendType": 0, "modelFileNames": ["model", "absent"])", failure("Inference node pop file path failed!")},
        {R"("backendType": 0, "modelFileNames": ["model", "unread"])", kSuccess},
    };
    for (const auto& [params, outcome] : cases) {
        node = NodeRunner("InferenceNode", params);
        // This path leads to no model, yet the run that names it second succeeds: the node needs
        // the second path to be present but does not load a model from it. "absent" is never
        // pushed and therefore fails.
        node.data.push("unread", std::u16string(u"/nowhere"));
        EXPECT_EQ(run(pairSumModel(), {pair}), outcome) << params;
    }
    // Three file names are already too many when the node is initialised, unlike the cases above,
    // which fail in the run.
    EXPECT_EQ(initMessage("InferenceNode", R"("backendType": 0, "modelFileNames": ["a", "b", "c"])"),
              "Inference node get model file names failed!");
}

TEST_F(Inference, TheBackendRefusesCallsOutOfOrder) {
    NuvrelBackend runtime;
    TensorVec outputs;
    EXPECT_EQ(runtime.infer({pair}), BackendStatus_NotLoaded);
    BackendConfig config;
    config.model_path = folder.write("model", pairSumModel()).u16string();
    ASSERT_EQ(runtime.init(config), BackendStatus_Ok);
    // There are no outputs to fetch between a load and the first inference.
    EXPECT_FALSE(runtime.getOutputsTensors(outputs));
    // A second init succeeds even with an empty configuration and keeps the loaded model, as the
    // inference after it shows.
    EXPECT_EQ(runtime.init({}), BackendStatus_Ok);
    EXPECT_EQ(runtime.infer({pair}), BackendStatus_Ok);
}

} // namespace
} // namespace lumvara::test
