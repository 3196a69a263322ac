/*
 * Turns the JSON description of a sample into input bytes, writes the small models that the graphs
 * load, and runs a graph through the library's interface. parseSample gives null for bad text,
 * which inputsOf takes as no inputs; otherwise makeInput fills the bytes by type. A SampleModels
 * must exist before loadGraph, which is given its folder. runAndRead then sets the inputs, runs
 * and collects the outputs, in that order. Pictures and weights come from formulas and seeds, so
 * the same JSON gives the same bytes.
 */
#include "tests/whole/samples.h"

#include "tests/support/model_writer.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace lumvara::test {
namespace {

namespace fs = std::filesystem;
using Padding = ModelWriter::Padding;

// Only the top is capped: zero and negative values pass, and a missing or non-integer member gives
// the fallback.
int intOf(const Json::Value& object, const char* key, int fallback, int limit) {
    return object[key].isInt() ? std::min(object[key].asInt(), limit) : fallback;
}

template <class T>
void append(std::vector<std::uint8_t>& bytes, T value) {
    bytes.resize(bytes.size() + sizeof value);
    std::memcpy(&bytes[bytes.size() - sizeof value], &value, sizeof value);
}

// Takes a position as fractions of the width and height. A bar reaches 0.05 to both sides of its
// centre; the curved one has its centre at 0.62 for x = 0.5 and near 0.876 towards both ends.
bool isInk(double x, double y) {
    const double bend = 2 * x - 1;
    const auto near = [y](double centre) { return std::abs(y - centre) < 0.05; };
    return x > 0.1 && x < 0.9 && (near(0.12) || near(0.3 + 0.12 * x) || near(0.62 + 0.4 * bend * bend));
}

void drawImage(SampleInput& input, const Json::Value& fields) {
    GraphInput& image = input.description;
    image.height = intOf(fields, "height", 1, 200);
    image.width = intOf(fields, "width", 1, 1000);
    // Many channels are allowed only on small images, which bounds the memory: 10 by 600 makes the
    // longest packed row, 6000 bytes, and the stride has the same limit.
    image.channel = intOf(fields, "channel", 1, image.height > 10 || image.width > 10 ? 5 : 600);
    image.batch = intOf(fields, "batch", 1, 2);
    image.stride = intOf(fields, "stride", 0, 6000);
    // Stops before the division by the channel count. The description keeps such sizes, with no
    // bytes behind them.
    if (std::min({image.height, image.width, image.channel, image.batch}) < 1)
        return;

    // Held to 0..255 so that the modulus below is 1 to 256 and a grain fits in a byte; 0 gives
    // plain black and white.
    const int noise = std::max(intOf(fields, "noise", 20, 255), 0);
    // A stride may be longer than the pixels. The bytes past them have an x of 1 or more, so they
    // get only grain.
    const int rowBytes = image.stride != 0 ? image.stride : image.width * image.channel;
    std::minstd_rand random(intOf(fields, "seed", 1, 1000));
    for (int row = 0; row < image.batch * image.height; ++row) {
        for (int byte = 0; byte < rowBytes; ++byte) {
            const int column = byte / image.channel;
            const auto grain = static_cast<std::uint8_t>(random() % (noise + 1));
            input.bytes.push_back(isInk(1.0 * column / image.width, 1.0 * row / image.height) ? 255 - grain : grain);
        }
    }
}

SampleInput makeInput(std::string name, const Json::Value& fields) {
    SampleInput input{std::move(name), {.majonType = intOf(fields, "majonType", MajonType_Image, 3)}, {}};
    if (input.description.majonType == MajonType_Image) {
        drawImage(input, fields);
    } else if (input.description.majonType == MajonType_WChar) {
        // Every word ends in a zero that counts towards the length, so ["?"] gives length 2 and 4
        // bytes. A member that is not a string becomes an empty word.
        for (const Json::Value& word : fields["words"]) {
            for (const char letter : (word.isString() ? word.asString() : "") + '\0')
                append<char16_t>(input.bytes, letter);
        }
        input.description.length = static_cast<int>(input.bytes.size() / sizeof(char16_t));
    } else {
        for (const Json::Value& value : fields["values"])
            append<std::int32_t>(input.bytes, value.isInt() ? value.asInt() : 0);
        input.description.length = static_cast<int>(input.bytes.size() / sizeof(std::int32_t));
    }
    return input;
}

/// Weights of both signs and many sizes.
std::vector<float> waves(int count) {
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = std::cos(1.3F * static_cast<float>(i));
    return values;
}

std::string lines(int count, const std::string& line) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + '\n';
    return text;
}

} // namespace

std::vector<fs::path> sampleFiles() {
    std::vector<fs::path> files(fs::directory_iterator(SAMPLE_GRAPHS_DIR), fs::directory_iterator{});
    std::sort(files.begin(), files.end());
    return files;
}

fs::path sampleFile(const std::string& name) {
    return fs::path(SAMPLE_GRAPHS_DIR) / (name + ".json");
}

// Nesting that is too deep makes the reader throw, hence the catch. JSON without an object at the
// top gives null too, since inputsOf looks up a member by name.
Json::Value parseSample(const std::string& text) try {
    Json::Value sample;
    return Json::Reader().parse(text, sample, false) && sample.isObject() ? sample : Json::Value();
} catch (const Json::Exception&) {
    return {};
}

SampleModels::SampleModels() {
    // These two give back what they get, in any shape, so that a graph decides what its later nodes see.
    ModelWriter floats;
    floats.output(floats.add(floats.input({1, 1, 1, 1}), floats.scalar(0)));
    write("floats.tflite", floats.bytes());
    ModelWriter integers;
    integers.output(
        integers.add(integers.input({1, 1, 1, 1}, ModelWriter::Type::Int32), integers.intConstant({1}, {0})));
    write("integers.tflite", integers.bytes());

    // Windows with strides and without padding, which a small input leaves with nothing inside. The pooling's second
    // output is then empty too, while the others' stay whole.
    ModelWriter pooling;
    // On 8 by 8, windows of 3 with stride 2 leave 3 by 3, and the average over 2 by 2 leaves 2 by
    // 2 for the mean.
    const auto pooled = pooling.maxPool(pooling.input({1, 8, 8, 3}), 3, 3, 2, Padding::Valid);
    pooling.output(pooling.mean(pooling.averagePool(pooled, 2, 2, 1, Padding::Valid), {1, 2}, true));
    pooling.output(pooled);
    write("pooling.tflite", pooling.bytes());
    ModelWriter convolution;
    const auto features =
        convolution.conv2d(convolution.input({1, 8, 8, 3}), convolution.constant({2, 3, 3, 3}, waves(54)),
                           convolution.constant({2}, {0.1F, -0.1F}), 2, Padding::Valid, ModelWriter::Activation::Relu);
    convolution.output(convolution.mean(convolution.maxPool(features, 2, 2, 2, Padding::Valid), {1, 2}));
    write("convolution.tflite", convolution.bytes());
    ModelWriter depthwise;
    const auto planes =
        depthwise.depthwiseConv2d(depthwise.input({1, 8, 8, 3}), depthwise.constant({1, 3, 3, 3}, waves(27)),
                                  depthwise.constant({3}, {0, 0, 0}), 1, Padding::Valid);
    depthwise.output(depthwise.mean(depthwise.averagePool(planes, 3, 3, 2), {1, 2}));
    write("depthwise.tflite", depthwise.bytes());

    // The added 2 favours the second pixel: equal pixels give about 0.12 and 0.88, and the first
    // wins only when it is larger by more than 2.
    ModelWriter direction;
    const auto pixels = direction.reshape(direction.input({1, 2, 1, 1}), {1, -1});
    direction.output(direction.softmax(direction.add(pixels, direction.constant({2}, {0, 2}))));
    write("direction.tflite", direction.bytes());

    write("words.json", R"({"hello": 3, "world": 5})");
    write("letters.txt", "a\nb\nc\nd\n");
    write("char_7999.txt", lines(7999, "x"));
}

int SampleInput::setOn(GraphInterface& graph) const {
    // The pointer is set on a copy at the last moment, so a SampleInput can be copied or moved
    // without pointing into another's bytes. Empty bytes still give a pointer that is not null.
    GraphInput input = description;
    input.pData = bytes.empty() ? static_cast<const void*>("") : bytes.data();
    return graph.setInput(name.c_str(), &input);
}

std::vector<SampleInput> inputsOf(const Json::Value& sample) {
    std::vector<SampleInput> inputs;
    const Json::Value& members = sample["inputs"];
    for (auto member = members.begin(); member != members.end() && inputs.size() < 4; ++member) {
        if (member->isObject())
            inputs.push_back(makeInput(member.name(), *member));
    }
    return inputs;
}

GraphPtr loadGraph(const fs::path& file, const fs::path& modelFolder) {
    const std::u16string folder = modelFolder.u16string();
    const char16_t* folders[] = {folder.c_str()};
    GraphInterface* graph = nullptr;
    createGraphByPath(folders, 1, file.u16string().c_str(), &graph);
    return GraphPtr(graph);
}

RunResult runAndRead(GraphInterface& graph, const std::vector<SampleInput>& inputs) {
    for (const SampleInput& input : inputs)
        input.setOn(graph);

    RunResult result;
    result.status = graph.run();
    char message[512] = "";
    graph.getErrorMsg(message);
    result.message = message;

    int count = 0;
    graph.getOutputCount(&count);
    for (int index = 0; index < count; ++index) {
        int size = 0;
        graph.getOutputNameLength(index, &size);
        // The name is used as a C string below, so the length must include the closing zero.
        std::vector<char> name(size);
        graph.getOutputName(index, name.data());
        if (graph.getOutputByteSize(name.data(), &size) == StatusCode_Ok) {
            // An empty output still gets a buffer of one byte, so that data() is not null.
            std::vector<char>& bytes = result.outputs[name.data()] = std::vector<char>(std::max(size, 1));
            graph.getOutput(name.data(), bytes.data());
        }
    }
    return result;
}

} // namespace lumvara::test
