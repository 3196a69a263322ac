// The nodes that prepare the input of a text model.
#include "framework/json_text.h"
#include "framework/node_registry.h"
#include "framework/text.h"
#include "platform/file.h"

#include <optional>

namespace lumvara {
namespace {

/// Nothing for a file that cannot be read, is not JSON or nests deeper than `kMaxJsonDepth`.
std::optional<Json::Value> readJsonFile(std::u16string_view path) {
    const std::optional<std::string> text = platform::readTextFile(path);
    return text ? readJson(*text) : std::nullopt;
}

/// Looks up the words of a text, each ended by a zero, in a table that it loads in the first run and then keeps.
/// Inputs: a text record (kept) and, until the table is loaded, its path (popped). Output: an integer vector.
class WordToIndexNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_WordToIndex; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    using WordIndexMap = std::map<std::u16string, int, std::less<>>;

    /// Loads all of the table or none of it.
    bool loadLut(const std::u16string& path);
    IntVec indexesOf(std::u16string_view text) const;

    std::string m_lutFileName;
    WordIndexMap m_wordIndexMap;
};

bool WordToIndexNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"lutFileName"}))
        return reject("WordToIndex node init param failed!!");
    return read("lutFileName", m_lutFileName, "WordToIndex node get wordtoindex lut name failed!!");
}

int WordToIndexNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("WordToIndex node inputNames size < 1!");
    InputData record;
    if (!data->getInputData(inputNames[0], record))
        return fail("WordToIndex node pop input data failed!");
    if (m_wordIndexMap.empty()) {
        std::u16string path;
        if (!data->pop(m_lutFileName, path))
            return fail("Inference node pop file path failed!"); // the inference node's text, as it stands
        if (!loadLut(path))
            return fail("Error parsing JSON file: "); // nothing follows the colon
    }

    const auto units = record.pDataW.as<const char16_t>();
    if (!record.pDataW || record.length < 0 || record.length > std::ssize(units))
        return fail("WordToIndex node input data has no text!");
    return publish(*data, indexesOf({units.data(), static_cast<std::size_t>(record.length)}));
} catch (...) {
    return failWithCurrentException();
}

bool WordToIndexNode::loadLut(const std::u16string& path) {
    const std::optional<Json::Value> wordIdxLut = readJsonFile(path);
    if (!wordIdxLut)
        return false;
    if (!wordIdxLut->isObject())
        return reject("WordToIndexNode::loadLut, wordIdxLut is not object!", "loadLut");

    WordIndexMap map;
    for (auto member = wordIdxLut->begin(); member != wordIdxLut->end(); ++member) {
        if (!member->isInt())
            return reject("WordToIndexNode::loadLut, word index is not a 32-bit integer!", "loadLut");
        map[utf8ToWide(member.name())] = member->asInt();
    }
    m_wordIndexMap = std::move(map);
    return true;
}

IntVec WordToIndexNode::indexesOf(std::u16string_view text) const {
    IntVec indexes;
    for (std::size_t end = text.find(u'\0'); end != std::u16string_view::npos; end = text.find(u'\0')) {
        if (const auto entry = m_wordIndexMap.find(text.substr(0, end)); entry != m_wordIndexMap.end())
            indexes.push_back(entry->second);
        else
            logLine(LogLevel_Info, "word to index Key not found!", functionName("forwrad"));
        text.remove_prefix(end + 1);
    }
    return indexes;
}

enum class PaddingType : int { InFront = 0, Behind = 1 };

/// Pads or cuts a vector to a fixed length.
/// Input: an integer vector (popped). Output: an integer vector.
class WordIndexPaddingNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_WordIndexPadding; }
    bool init(const NodeConfig& config) override;
    int forwrad(DataStream* data) override;

private:
    int m_maxLength = 0;
    PaddingType m_paddingType = PaddingType::InFront;
    int m_paddingValue = 0;
};

bool WordIndexPaddingNode::init(const NodeConfig& config) {
    if (!parseConfig(config, {}, {"maxLength", "wordIndexPaddingType", "wordIndexPaddingValue"}))
        return reject("WordIndexPadding node init param failed!!");
    return read("maxLength", m_maxLength, "WordIndexPadding node get maxLen failed!")
           && read("wordIndexPaddingType", m_paddingType, "WordIndexPadding node get padding type failed!")
           && read("wordIndexPaddingValue", m_paddingValue, "WordIndexPadding node get padding value failed!")
           && (m_maxLength >= 0 || reject("WordIndexPadding node maxLength is negative!"));
}

int WordIndexPaddingNode::forwrad(DataStream* data) try {
    if (inputNames.empty())
        return fail("WordIndexPadding node inputNames size < 1!");
    IntVec indexes;
    if (!data->pop(inputNames[0], indexes))
        return fail("WordIndexPadding node pop input data failed!");

    if (std::ssize(indexes) >= m_maxLength || m_paddingType == PaddingType::Behind)
        indexes.resize(m_maxLength, m_paddingValue);
    else if (m_paddingType == PaddingType::InFront)
        indexes.insert(indexes.begin(), m_maxLength - indexes.size(), m_paddingValue);
    else
        indexes.clear(); // Stored graphs may rely on an unknown type being no error.
    return publish(*data, std::move(indexes));
} catch (...) {
    return failWithCurrentException();
}

const FactoryItem_Node<WordToIndexNode> wordToIndexFactory(NodeType_WordToIndex);
const FactoryItem_Node<WordIndexPaddingNode> wordIndexPaddingFactory(NodeType_WordIndexPadding);

} // namespace
} // namespace lumvara
