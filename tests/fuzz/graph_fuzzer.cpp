// Builds graphs of any node types with any parameters and wiring, runs them twice and reads every output, and then
// checks that the graph answers an ordinary input as a new one does. An input of the fuzzer is a sample graph (see
// tests/whole/samples.h). It is mutated as JSON, since most changes to its bytes would only exercise the parser.
#include "tests/whole/samples.h"

#include <json/writer.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <set>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace lumvara::test {
namespace {

constexpr Json::ArrayIndex kMaxSteps = 24;

/// Every node of the samples, with its wiring.
const std::vector<std::pair<Json::Value, Json::Value>>& nodePool() {
    static const auto pool = [] {
        std::vector<std::pair<Json::Value, Json::Value>> nodes;
        for (const auto& file : sampleFiles()) {
            const Json::Value sample = parseSample(contentOf(file));
            const Json::Value& wiring = sample["executor"]["dataStream"];
            for (const std::string& name : wiring.getMemberNames())
                nodes.emplace_back(sample["node"][name], wiring[name]);
        }
        return nodes;
    }();
    return pool;
}

class Mutator {
public:
    Mutator(Json::Value& sample, unsigned seed) : m_sample(sample), m_random(seed) {}

    /// May throw `Json::Exception` when earlier changes have left the sample without its usual structure.
    void mutate() {
        do {
            const unsigned choice = below(20);
            if (choice < 9)
                change(pick(m_sample["node"]));
            else if (choice < 11)
                change(pick(m_sample["inputs"]));
            else if (choice < 12)
                shrink(pick(m_sample["inputs"]));
            else if (choice < 16)
                insertNode();
            else if (choice < 18)
                rewire(pick(m_sample["executor"]["dataStream"]));
            else if (choice < 19)
                removeStep();
            else
                change(m_sample["executor"]);
        } while (below(2) == 0);
    }

private:
    unsigned below(std::size_t count) { return m_random() % count; }

    template <class T>
    T oneOf(std::initializer_list<T> choices) {
        return choices.begin()[below(choices.size())];
    }

    /// A member or an element; the value itself when it has none.
    Json::Value& pick(Json::Value& value) {
        return value.empty() || !(value.isArray() || value.isObject()) ? value
                                                                       : *std::next(value.begin(), below(value.size()));
    }

    Json::Value number(double old) {
        switch (below(6)) {
        case 0:
            return oneOf({INT_MIN, INT_MIN + 1, -65536, -2, -1, 127, 255, 256, 512, 513, 960, 4096, 32767, 32768, 65536,
                          1 << 24, 1 << 30, INT_MAX - 1, INT_MAX});
        case 1:
            return oneOf({1e-45, 1e-30, 1e-6, 0.01, 0.5, 0.999, -0.5, 1.5, 1e6, 1e10, 3e38, -3e38, 1e308, -1e308});
        case 2:
            return old + static_cast<int>(below(9)) - 4;
        case 3:
            return below(200);
        case 4:
            return below(33);
        default:
            return below(6);
        }
    }

    Json::Value text() {
        return oneOf<const char*>({"",
                                   "n",
                                   "c",
                                   "h",
                                   "w",
                                   "RGB",
                                   "RGBA",
                                   "BGR",
                                   "BGRA",
                                   "GRAY",
                                   "scale",
                                   "matrix",
                                   "text",
                                   "float",
                                   "twoDimIntArray",
                                   "floats.tflite",
                                   "integers.tflite",
                                   "direction.tflite",
                                   "pooling.tflite",
                                   "convolution.tflite",
                                   "depthwise.tflite",
                                   "words.json",
                                   "letters.txt",
                                   "char_7999.txt",
                                   "hello",
                                   "image",
                                   "mat"});
    }

    void change(Json::Value& value) {
        if (below(60) == 0)
            value = oneOf<Json::Value>({Json::nullValue, Json::arrayValue, Json::objectValue, true, number(0), text()});
        else if (value.isBool())
            value = !value.asBool();
        else if (value.isNumeric())
            value = number(value.asDouble());
        else if (value.isString())
            value = text();
        else if (value.isArray() && below(8) == 0)
            resize(value);
        else if (value.isObject() && below(8) == 0)
            value[oneOf({"noise", "seed", "stride", "batch", "channel", "100", "-5", "x"})] = number(0);
        else if (!value.empty())
            change(pick(value));
    }

    /// Images smaller than the windows of the models.
    void shrink(Json::Value& input) {
        if (!input.isObject())
            return;
        Json::Value& side = input[oneOf({"height", "width"})];
        side = side.isInt() && below(2) == 0 ? side.asInt() / 2 : below(4);
    }

    void resize(Json::Value& array) {
        if (below(2) == 0)
            array.append(array.empty() ? number(0) : Json::Value(pick(array)));
        else if (!array.empty())
            array.resize(array.size() - 1);
    }

    /// A name under which this graph has some value.
    Json::Value valueName() {
        if (below(5) == 0 && m_sample["inputs"].size() > 0)
            return std::next(m_sample["inputs"].begin(), below(m_sample["inputs"].size())).name();
        return pick(pick(m_sample["executor"]["dataStream"])["output"]);
    }

    void rewire(Json::Value& wiring) {
        const Json::Value name = valueName();
        Json::Value& names = wiring[below(3) == 0 ? "output" : "input"];
        if (names.empty() || below(4) == 0)
            names.append(name);
        else if (below(8) == 0)
            resize(names);
        else
            pick(names) = name;
    }

    /// Puts a node behind a step, mostly so that it works on that step's result and passes it on under the same name.
    void insertNode() {
        Json::Value& sequence = m_sample["executor"]["sequence"];
        if (sequence.size() < 2 || sequence.size() >= kMaxSteps)
            return;
        const Json::ArrayIndex position = 1 + below(sequence.size() - 1);
        auto [node, wiring] = nodePool()[below(nodePool().size())];
        Json::Value& dataStream = m_sample["executor"]["dataStream"];
        const Json::Value previous = dataStream.get(sequence[position - 1].asString(), {}).get("output", {});
        if (previous.isArray() && !previous.empty() && below(4) != 0) {
            pick(wiring["input"]) = previous[0];
            wiring["output"] = previous;
        }
        const std::string name = "n" + std::to_string(below(1000));
        m_sample["node"][name] = node;
        dataStream[name] = wiring;
        sequence.insert(position, name);
    }

    void removeStep() {
        Json::Value& sequence = m_sample["executor"]["sequence"];
        Json::Value name;
        if (sequence.size() > 2 && sequence.removeIndex(1 + below(sequence.size() - 2), &name)) {
            m_sample["node"].removeMember(name.asString());
            m_sample["executor"]["dataStream"].removeMember(name.asString());
        }
    }

    Json::Value& m_sample;
    std::mt19937 m_random;
};

/// The inputs of `sample`, with every image of an ordinary size and layout.
std::vector<SampleInput> ordinaryInputs(Json::Value sample) {
    for (Json::Value& input : sample["inputs"]) {
        if (!input.isObject())
            continue;
        const int channel = input["channel"].isInt() ? input["channel"].asInt() : 0;
        input["channel"] = channel == 1 || channel == 4 ? channel : 3;
        input["height"] = 48;
        input["width"] = 64;
        input["batch"] = 1;
        input["stride"] = 0;
    }
    return inputsOf(sample);
}

/// The names of a list of the wiring, as the executor reads them: up to the first that is not text.
std::vector<std::string> namesOf(const Json::Value& list) {
    std::vector<std::string> names;
    for (auto name = list.begin(); list.isArray() && name != list.end() && name->isString(); ++name)
        names.push_back(name->asString());
    return names;
}

/// The names of the "multipleOutput" list, as the executor reads them: up to the first entry that is malformed.
std::vector<std::string> multipleOutputNames(const Json::Value& list) {
    const auto isScalar = [](const Json::Value& value) { return !value.isArray() && !value.isObject(); };
    std::vector<std::string> names;
    for (auto entry = list.begin(); list.isArray() && entry != list.end(); ++entry) {
        if (!entry->isObject() || !(*entry)["name"].isArray() || !std::ranges::all_of((*entry)["name"], isScalar)
            || !isScalar((*entry)["type"]))
            break;
        for (const Json::Value& name : (*entry)["name"])
            names.push_back(name.asString());
    }
    return names;
}

/// Whether a graph's answer depends on its inputs alone, and not also on what it was given before, as it rightly does
/// in two cases: when a step reads a value that is neither an input, nor a file of the model folder, nor the result of
/// an earlier step, it may find what an earlier run left behind; and a memory check asks for an amount of its own in
/// the first run that reaches it.
bool answersByItsInputsAlone(const Json::Value& sample, const std::vector<SampleInput>& inputs,
                             const std::filesystem::path& models) try {
    for (const Json::Value& node : sample["node"]) {
        if (node.isObject() && node["nodeType"] == "CheckRuntimeMemNode")
            return false;
    }
    std::set<std::string> known;
    for (const auto& file : std::filesystem::directory_iterator(models))
        known.insert(file.path().filename().string());
    for (const SampleInput& input : inputs)
        known.insert(input.name);
    const Json::Value& wiring = sample["executor"]["dataStream"];
    for (const Json::Value& step : sample["executor"]["sequence"]) {
        const Json::Value& names = step.isString() && wiring.isObject() ? wiring[step.asString()] : Json::Value();
        if (!names.isObject())
            continue;
        if (!std::ranges::all_of(namesOf(names["input"]),
                                 [&](const std::string& name) { return known.contains(name); }))
            return false;
        std::ranges::copy(namesOf(names["output"]), std::inserter(known, known.end()));
        std::ranges::copy(multipleOutputNames(names["multipleOutput"]), std::inserter(known, known.end()));
    }
    return true;
} catch (const Json::Exception&) {
    return false;
}

/// Ends the process unless `graph`, after whatever it was given before, answers `inputs` as a new graph of `file` does.
void expectAnswersAsNew(GraphInterface& graph, const std::filesystem::path& file, const std::filesystem::path& models,
                        const std::vector<SampleInput>& inputs) {
    const GraphPtr fresh = loadGraph(file, models);
    if (!fresh)
        return;
    const RunResult expected = runAndRead(*fresh, inputs);
    const RunResult result = runAndRead(graph, inputs);
    // A failed run may leave values behind, so there can be more outputs.
    if (result.status == expected.status && result.message == expected.message
        && std::ranges::includes(result.outputs, expected.outputs))
        return;
    std::fprintf(stderr, "A used graph answers %d \"%s\" with %zu outputs, a new one %d \"%s\" with %zu\n",
                 result.status, result.message.c_str(), result.outputs.size(), expected.status,
                 expected.message.c_str(), expected.outputs.size());
    for (const auto& [name, bytes] : expected.outputs) {
        if (!result.outputs.contains(name) || result.outputs.at(name) != bytes)
            std::fprintf(stderr, "  output %s differs\n", name.c_str());
    }
    std::abort();
}

std::string mutated(const std::string& text, unsigned seed) try {
    Json::Value sample = parseSample(text);
    Mutator(sample, seed).mutate();
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, sample);
} catch (const Json::Exception&) {
    return {};
}

} // namespace

extern "C" [[gnu::visibility("default")]] std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                                                              std::size_t maxSize, unsigned seed) {
    const std::string text = seed % 32 == 0 ? "" : mutated({data, data + size}, seed);
    if (text.empty() || text.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, text.data(), text.size());
    return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SampleModels models;
    static const TempFolder folder;

    const std::string text(data, data + size);
    const std::filesystem::path file = folder.write("graph.json", text);
    if (const GraphPtr graph = loadGraph(file, models.path())) {
        const Json::Value sample = parseSample(text);
        const std::vector<SampleInput> inputs = inputsOf(sample);
        runAndRead(*graph, inputs);
        runAndRead(*graph, inputs);
        if (answersByItsInputsAlone(sample, inputs, models.path()))
            expectAnswersAsNew(*graph, file, models.path(), ordinaryInputs(sample));
    }
    return 0;
}

} // namespace lumvara::test
