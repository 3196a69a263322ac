// A host never sees why a creation failed, so these tests hold the graph themselves.
#include "framework/json_text.h"
#include "graph/graph.h"
#include "tests/support/own_process.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace lumvara::test {
namespace {

// Writes the text to a file, creates a graph from it and returns the error message, which is empty
// when creation succeeds.
std::string creationMessage(const std::string& json) {
    const TempFolder folder;
    const char16_t* noFolder = u"";
    Graph graph;
    const int status = graph.init(&noFolder, 1, folder.write("graph.json", json).u16string().c_str());
    char message[512] = "";
    graph.getErrorMsg(message);
    // The expected status follows from the message, so each comparison of texts also checks that a
    // message comes with StatusCode_InitFailed and an empty one with StatusCode_Ok.
    EXPECT_EQ(status, *message ? StatusCode_InitFailed : StatusCode_Ok);
    return message;
}

TEST(GraphInit, TheMessageNamesTheStepThatFailed) {
    const char* const badNode = "graph create node failed, node name : n!";
    // The rows go through creation in order: parsing, the nodes, then the executor. JsonCpp keeps
    // an object's members sorted by name, so in the row with z and n, n is tried first and is the
    // one named. An empty node object creates nothing and lets the later rows reach the executor.
    const std::pair<std::string, const char*> cases[] = {
        {"{", "configParse::parse is failed!"},
        {std::string(100000, '['), "configParse::parse is failed!"},
        {"{ // swallows the next line\n}", "configParse::parse is failed!"},
        {"[]", "can not find node key from config!"},
        {R"({"node": []})", "nodes is not object!"},
        {R"({"node": {"z": 1, "n": 1}})", badNode},
        {R"({"node": {"n": {"nodeType": 0}}})", badNode},
        {R"({"node": {"n": {"nodeType": "startNode"}}})", badNode},
        {R"({"node": {"n": {"nodeType": "LoadModelNode"}}})", badNode},
        {R"({"node": {"n": {"nodeType": "OcrBoxDetectPostNode"}}})", badNode},
        {R"({"node": {"n": {"nodeType": "FinalNode", "release": "image"}}})", badNode},
        {R"({"node": {}})", "can not find executor key from config!"},
        {R"({"node": {}, "executor": 1})", "executor is not object!"},
        {R"({"node": {}, "executor": {}})", "can not find executorType key from config!"},
        {R"({"node": {}, "executor": {"executorType": 1}})", "excutorType is null!"},
        {R"({"node": {}, "executor": {"executorType": "parallel"}})", "new executor failed!"},
        {R"({"node": {}, "executor": {"executorType": "sequentialExecutor"}})",
         "initSequential can not find sequential key from executorConfig!"},
    };
    for (const auto& [json, message] : cases)
        EXPECT_EQ(creationMessage(json), message) << json.substr(0, 100);
}

TEST(GraphInit, LinesAreJoinedBeforeParsing) {
    // The type reads StartNode only if the carriage return goes along with the line feed. The
    // names a and A differ only in case and must stay two nodes.
    EXPECT_EQ(creationMessage("{\"node\": {\"a\": {\"nodeType\": \"Start\r\nNode\"}, /* a\ncomment */"
                              R"("A": {"nodeType": "FinalNode"}},
                  "executor": {"executorType": "sequentialExecutor", "sequence": ["a", "A"], "dataStream": {}}})"),
              "");
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(GraphInit, NestingTooDeepForASmallStackIsAParseFailure) {
    // The text stops where the value of "ignored" belongs, with the root object still open. The
    // root is itself a level, so nested(kMaxJsonDepth - 1) just reaches the limit and
    // nested(kMaxJsonDepth) goes one past it.
    const std::string graph = R"({"node": {"a": {"nodeType": "StartNode"}, "b": {"nodeType": "FinalNode"}},
        "executor": {"executorType": "sequentialExecutor", "sequence": ["a", "b"], "dataStream": {}}, "ignored": )";
    // Deeper than the parser goes before it throws; a comment makes the stray closers separators.
    std::string strayClosers;
    // Each pass opens an object and adds a stray closer, so a plain count of brackets comes back
    // to where it was while the parser goes one level deeper.
    for (int level = 0; level < 1100; ++level)
        strayClosers += R"({"a": 1 /**/ ] "b": )";
    const std::pair<std::string, const char*> cases[] = {
        {graph + nested(kMaxJsonDepth - 1) + "}", ""},
        // The parser reads the root and no further.
        {graph + nested(kMaxJsonDepth - 1) + "} " + std::string(40, '['), ""},
        {graph + nested(kMaxJsonDepth) + "}", "configParse::parse is failed!"},
        {graph + nested(900) + "}", "configParse::parse is failed!"},
        {graph + strayClosers + "1" + std::string(1100, '}') + "}", "configParse::parse is failed!"},
    };
    // A process for each, so that one that overflows the stack leaves the others to run.
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json.substr(0, 300));
        // The process goes outside and the thread inside, since a stack overflow on any thread
        // ends the whole process.
        inOwnProcess([&] { onSmallStack([&] { EXPECT_EQ(creationMessage(json), message); }); });
    }
}

} // namespace
} // namespace lumvara::test
