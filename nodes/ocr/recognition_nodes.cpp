// The two nodes that turn a recognition model's scores into text.
#include "framework/node_registry.h"
#include "framework/text.h"
#include "nodes/ocr/recognition.h"
#include "platform/file.h"

#include <cmath>

namespace lumvara {
namespace {

using Vocabulary = std::vector<std::u16string>;

/// Appends one entry per line of a file. A line that is not valid UTF-8 gives an empty entry.
bool appendEntries(std::u16string_view path, Vocabulary& vocabulary) {
    const std::optional<std::string> text = platform::readTextFile(path);
    if (!text)
        return false;
    for (const std::string_view line : platform::splitLines(*text))
        vocabulary.push_back(utf8ToWide(line));
    return true;
}

/// What a node has read in a text line.
struct Reading {
    std::u16string text;
    IntThreeDimVec boxes;
    std::optional<float> score;
};

void publishByType(DataStream& data, const std::vector<MultipleOutput>& outputs, const Reading& reading) {
    for (const MultipleOutput& output : outputs) {
        if (output.type == "text")
            data.pushEach(output.names, reading.text);
        else if (output.type == "twoDimIntArray")
            data.pushEach(output.names, reading.boxes);
        else if (output.type == "float" && reading.score)
            data.pushEach(output.names, *reading.score);
    }
}

/// Reads a text line with the fixed vocabulary "char_7999.txt", whose first line is the class after the blank.
/// Input: a tensor list whose first tensor is 1 x steps x 1 x 8000 (popped). Output: the text, also as the multiple
/// output "text"; "twoDimIntArray" is always empty.
class OcrRecognizePostNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_OcrRecognizePost; }
    int forwrad(DataStream* data) override;

private:
    int loadVocabulary(DataStream& data);

    Vocabulary m_vocabulary; ///< Empty until a run has loaded it.
    const int m_vocabSize = 7999;
};

int OcrRecognizePostNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("OcrRecognizePost node inputNames size < 1!");
    TensorVec tensors;
    if (!data->pop(inputNames[0], tensors))
        return fail("OcrRecognizePost node pop input data failed!");
    if (tensors.empty())
        return fail("OcrRecognizePost node inputTensors is empty!");
    const VETensor& scores = tensors[0];
    if (scores.dims[3] != m_vocabSize + 1)
        return fail("OcrRecognizePost node vocab_len != m_vocabSize + 1!");
    if (m_vocabulary.empty()) {
        if (const int status = loadVocabulary(*data); status != StatusCode_Ok)
            return status;
    }

    const auto steps = chooseClasses(scores, scores.dims[1], scores.dims[3], likeliestOfLogits);
    if (!steps)
        return fail("OcrRecognizePost node tensor data is smaller than its dims!");
    Reading reading;
    for (const CharacterRun& run : splitCharacterRuns(*steps))
        reading.text += m_vocabulary[(*steps)[run.start].classIndex - 1];

    data->pushEach(outputNames, reading.text);
    publishByType(*data, multipleOutputs, reading);
    return StatusCode_Ok;
} catch (...) {
    return failWithCurrentException();
}

int OcrRecognizePostNode::loadVocabulary(DataStream& data) {
    std::u16string path;
    if (!data.pop("char_7999.txt", path))
        return fail("OcrRecognizePost node pop file path failed!");
    Vocabulary vocabulary;
    if (!appendEntries(path, vocabulary))
        return fail("OcrRecognizePost node open file failed!");
    if (std::ssize(vocabulary) != m_vocabSize)
        return fail("OcrRecognizePost node m_vocabulary.size() != m_vocabSize!");
    m_vocabulary = std::move(vocabulary);
    return StatusCode_Ok;
}

/// Reads a text line with a configured vocabulary, and finds each character in the image that the line was cut from.
/// Inputs, all popped: a tensor list whose first tensor is 1 x steps x classes; the line's image, for its size;
/// optionally the angle by which the line was turned. Outputs: only the multiple outputs "text", "twoDimIntArray" (a
/// box per character) and "float" (a score).
class OcrRecWithBoxPostNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_OcrRecWithBoxPost; }
    bool init(const NodeConfig& config) override;
    int beforeRun(DataStream* runParams) override;
    int forwrad(DataStream* data) override;

private:
    bool fillCharacter(std::u16string_view path);
    int readLine(std::span<const StepChoice> steps, cv::Size line, bool upsideDown, Reading& reading) const;

    Vocabulary m_vocabulary; ///< Empty until a run has loaded it.
    int m_vocabSize = 0;
    float m_maxRatio = 1;
    cv::Mat m_perspectiveMatrix;
    std::string m_runtimePerspectiveMatrix;
    std::string m_vocabularyFileName;
};

bool OcrRecWithBoxPostNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {{"vocabularyFileName", ""}, {"runtimePerspectiveMatrix", ""}}, {"charNum", "maxRatio"}))
        return reject("RecPost Node node init param failed!!");
    // These texts name other keys ("resize width" for "charNum"), as hosts and log readers know them.
    return read("charNum", m_vocabSize, "RecPost Node get resize width failed!")
           && read("maxRatio", m_maxRatio, "RecPost Node get resize height failed!")
           && read("vocabularyFileName", m_vocabularyFileName, "RecPost Node get resize height failed!")
           && read("runtimePerspectiveMatrix", m_runtimePerspectiveMatrix,
                   "RecPost node get resize runtimescale failed!");
}

int OcrRecWithBoxPostNode::beforeRun(DataStream* runParams) {
    // Without the matrix the run stops, without a message.
    return runParams->getMat(m_runtimePerspectiveMatrix, m_perspectiveMatrix) ? StatusCode_Ok : StatusCode_Failed;
}

int OcrRecWithBoxPostNode::forwrad(DataStream* data) try {
    constexpr float kSmallestTurn = 0.000001F;
    if (inputNames.size() < 2)
        return fail("RecPost node inputNames size < 1!"); // "< 1" for fewer than two, as it stands
    cv::Mat line;
    if (!data->popMat(inputNames[1], line) || line.rows < 1 || line.cols < 1)
        return fail("RecPost node pop input perspective failed!");
    TensorVec tensors;
    if (!data->pop(inputNames[0], tensors) || tensors.empty())
        return fail("RecPost node pop input infer data failed!");
    float angle = 0;
    if (inputNames.size() > 2 && !data->popFloat(inputNames[2], angle))
        return fail("RecPost node pop input degree data failed!");
    std::u16string path;
    if (!data->pop(m_vocabularyFileName, path))
        return fail("RecPost node pop file path failed!");

    const VETensor& scores = tensors[0];
    if (scores.dims[2] != m_vocabSize)
        return fail("OcrRecWithBoxPost node vocab_len != m_vocabSize + 1!"); // "+ 1" as it stands
    if (m_vocabulary.empty() && !fillCharacter(path))
        return StatusCode_Failed; // reported by `fillCharacter`
    const auto steps = chooseClasses(scores, scores.dims[1], scores.dims[2], likeliestOfProbabilities);
    if (!steps)
        return fail("RecPost node tensor data is smaller than its dims!");

    Reading reading;
    const int status = readLine(*steps, line.size(), std::abs(angle) >= kSmallestTurn, reading);
    if (status == StatusCode_Ok)
        publishByType(*data, multipleOutputs, reading);
    return status;
} catch (...) {
    return failWithCurrentException();
}

bool OcrRecWithBoxPostNode::fillCharacter(std::u16string_view path) {
    Vocabulary vocabulary{u"blank"};
    if (!appendEntries(path, vocabulary))
        return reject("RecPost node open file failed!", "fillCharacter");
    vocabulary.emplace_back(u" ");
    if (std::ssize(vocabulary) != m_vocabSize)
        return reject("RecPost node m_vocabulary.size() != m_vocabSize!", "fillCharacter");
    m_vocabulary = std::move(vocabulary);
    return true;
}

int OcrRecWithBoxPostNode::readLine(std::span<const StepChoice> steps, cv::Size line, bool upsideDown,
                                    Reading& reading) const {
    // The sum starts at 1, so the score exceeds the mean by 1 / characters. Hosts' thresholds depend on that.
    float sum = 1;
    bool oneUnitEach = true;
    const std::vector<CharacterRun> runs = splitCharacterRuns(steps);
    for (const CharacterRun& run : runs) {
        const std::u16string& entry = m_vocabulary[steps[run.start].classIndex];
        oneUnitEach = oneUnitEach && entry.size() == 1;
        reading.text += entry;
        sum += steps[run.start].score;
    }
    reading.score = reading.text.empty() ? sum : sum / static_cast<float>(runs.size());
    if (reading.text.empty())
        return StatusCode_Ok;
    // Hosts pair the n-th box with the n-th UTF-16 unit. A line that cannot be paired so fails without a message. The
    // entries are checked one by one: in total an empty one and one of two units would pass, and shift the pairs.
    if (!oneUnitEach)
        return StatusCode_Failed;

    const float stepWidth = stepWidthOf(line, static_cast<int>(steps.size()), m_maxRatio);
    auto boxes = boxesInSource(characterCorners(runs, line, stepWidth, upsideDown), m_perspectiveMatrix);
    if (!boxes)
        return fail("RecPost node map boxes to source image failed!");
    reading.boxes = std::move(*boxes);
    return StatusCode_Ok;
}

const FactoryItem_Node<OcrRecognizePostNode> recognizeFactory(NodeType_OcrRecognizePost);
const FactoryItem_Node<OcrRecWithBoxPostNode> recWithBoxFactory(NodeType_OcrRecWithBoxPost);

} // namespace
} // namespace lumvara
