// Drives the built library through its public header only:
//
//     HostGraph graph(graphJson({{"InputToCVMatNode", "", {"image"}, {"mat"}}, ...}), models.path());
//     graph.setImage("image", page);
//     ASSERT_EQ(graph.run(), kSuccess);
//     EXPECT_THAT(graph.floats("scores"), ElementsAre(...));
#pragma once

#include "tests/support/outcome.h"
#include "tests/support/temp_folder.h"

#include <gmock/gmock.h>
#include <lumvara/lumvara.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace lumvara::test {

struct Step {
    std::string nodeType;
    std::string params; ///< The members of the node's JSON object, without the braces.
    std::vector<std::string> input = {};
    std::vector<std::string> output = {};
    std::string multipleOutput = "[]";
};

/// A graph file that runs the steps between a start node and a final node, which releases the named inputs.
std::string graphJson(const std::vector<Step>& steps, const std::vector<std::string>& release = {});

/// A graph as a host holds it. The helpers throw when a call that should succeed does not.
class HostGraph {
public:
    /// Without a model folder the graph has no files.
    explicit HostGraph(const std::string& json, const std::filesystem::path& modelFolder = {});
    HostGraph(const HostGraph&) = delete;
    HostGraph& operator=(const HostGraph&) = delete;
    ~HostGraph();

    GraphInterface* operator->() const { return m_graph; }

    void setImage(const char* name, const cv::Mat& image);
    void setText(const char* name, std::u16string_view text);
    void setInts(const char* name, const std::vector<int>& values);

    Outcome run();
    std::string errorMessage();

    std::vector<std::string> outputNames();
    cv::Mat image(const char* name);
    std::u16string text(const char* name);
    float number(const char* name);

    /// A float vector, or a float table in its flat layout.
    std::vector<float> floats(const char* name);

    /// A three-level integer array whose innermost lists are points.
    std::vector<std::vector<cv::Point>> outlines(const char* name);

private:
    GraphInterface* m_graph = nullptr;
};

} // namespace lumvara::test
