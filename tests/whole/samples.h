// The sample graphs of tests/whole/graphs, which between them use every node type. Each is an ordinary graph file with
// one more member, "inputs", which the library ignores: it describes what to feed the graph. The tests of the whole
// library run them, and the graph fuzzer starts from them, so whatever it finds is such a file too.
#pragma once

#include "tests/support/temp_folder.h"

#include <json/value.h>
#include <lumvara/lumvara.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumvara::test {

std::vector<std::filesystem::path> sampleFiles();
std::filesystem::path sampleFile(const std::string& name);

/// Null for text that is not JSON.
Json::Value parseSample(const std::string& text);

/// A folder with the models, vocabularies and word table that the samples name.
struct SampleModels : TempFolder {
    SampleModels();
};

struct SampleInput {
    std::string name;
    GraphInput description;
    std::vector<std::uint8_t> bytes; ///< As many as the description promises.

    int setOn(GraphInterface& graph) const;
};

/// Members of "inputs" have the fields of `GraphInput`, with "words" for a text and "values" for integers. An image
/// shows a level, a tilted and a curved bar, under as much "noise" as is asked for.
std::vector<SampleInput> inputsOf(const Json::Value& sample);

struct DestroyGraph {
    void operator()(GraphInterface* graph) const { destroyGraph(&graph); }
};
using GraphPtr = std::unique_ptr<GraphInterface, DestroyGraph>;

/// Null when the library does not create the graph.
GraphPtr loadGraph(const std::filesystem::path& file, const std::filesystem::path& modelFolder);

struct RunResult {
    int status = StatusCode_Ok;
    std::string message;
    std::map<std::string, std::vector<char>> outputs; ///< Those that have a reader.
};

/// Sets the inputs, runs the graph and reads every output, each into a buffer of exactly the announced size.
RunResult runAndRead(GraphInterface& graph, const std::vector<SampleInput>& inputs);

} // namespace lumvara::test
