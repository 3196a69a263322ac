// The built library as a whole, with every node type.
#include "tests/whole/samples.h"

#include <gmock/gmock.h>

#include <latch>
#include <set>
#include <thread>

namespace lumvara::test {
namespace {

namespace fs = std::filesystem;

class WholeLibrary : public testing::Test {
protected:
    // Given only the file, the other members fill themselves from the one before, so the order of
    // declaration must stay.
    struct Sample {
        fs::path file;
        Json::Value json = parseSample(contentOf(file));
        std::vector<SampleInput> inputs = inputsOf(json);
    };

    WholeLibrary() {
        for (const fs::path& file : sampleFiles())
            samples.push_back({file});
    }

    // Throws instead of returning null, so that callers can dereference the result at once.
    GraphPtr load(const fs::path& file) const {
        GraphPtr graph = loadGraph(file, models.path());
        if (!graph)
            throw std::runtime_error("the library does not create " + file.string());
        return graph;
    }

    const SampleModels models;
    std::vector<Sample> samples;
};

TEST_F(WholeLibrary, EveryNodeTypeIsCreatedAndRuns) {
    std::set<std::string> types;
    for (const Sample& sample : samples) {
        const RunResult result = runAndRead(*load(sample.file), sample.inputs);
        EXPECT_EQ(result.status, StatusCode_Ok) << sample.file << ": " << result.message;
        for (const Json::Value& node : sample.json["node"])
            types.insert(node["nodeType"].asString());
    }
    // A type that several samples use counts once. A new node type needs a sample and a higher
    // number here.
    EXPECT_EQ(types.size(), 50u);
}

TEST_F(WholeLibrary, AGraphWorksAgainAfterBadInput) {
    // Each of these replaces inputs of whatever type, so an image input is also fed text and
    // integers. The last one gives no bytes at all.
    const char* const badInputs[] = {
        R"({"majonType": 1, "words": ["?"]})",
        R"({"majonType": 2, "values": [1, 2, -5, 2147483647]})",
        R"({"height": 1, "width": 1, "channel": 600})",
        R"({"height": 200, "width": 1, "channel": 2})",
        // Resized to fit, narrower than the windows of a model.
        R"({"height": 200, "width": 60, "channel": 3})",
        R"({"height": 0})",
    };
    for (const Sample& sample : samples) {
        const GraphPtr graph = load(sample.file);
        // Taken before any bad input. Outputs are compared with their bytes, so a single byte
        // changed by an earlier bad run fails the test.
        const RunResult expected = runAndRead(*graph, sample.inputs);
        for (const SampleInput& replaced : sample.inputs) {
            for (const char* bad : badInputs) {
                // A fresh copy each time, so that one input is spoilt and the others stay good.
                Json::Value spoilt = sample.json;
                spoilt["inputs"][replaced.name] = parseSample(bad);
                // The outcome is not checked, as a graph may accept or refuse the input. What
                // counts is the next run on the same graph.
                runAndRead(*graph, inputsOf(spoilt));

                const RunResult result = runAndRead(*graph, sample.inputs);
                EXPECT_EQ(result.status, StatusCode_Ok) << sample.file << " after " << bad << ": " << result.message;
                // A failed run may leave values behind, so there can be more outputs than before.
                EXPECT_TRUE(std::ranges::includes(result.outputs, expected.outputs)) << sample.file << " after " << bad;
            }
        }
    }
}

TEST_F(WholeLibrary, EightThreadsGetWhatOneGets) {
    constexpr int kThreads = 8;
    const auto runAll = [this] {
        std::vector<decltype(RunResult::outputs)> outputs;
        for (const Sample& sample : samples) {
            const GraphPtr graph = load(sample.file);
            // The second run reuses the graph, so both a new and a used one are compared.
            for (int run = 0; run < 2; ++run)
                outputs.push_back(runAndRead(*graph, sample.inputs).outputs);
        }
        return outputs;
    };

    // The threads go first, so that they also race for whatever is set up on first use.
    std::vector<decltype(runAll())> results(kThreads);
    {
        // Declared before the threads and so destroyed after them. The threads join at the end of
        // this block, before the results are read.
        std::latch ready(kThreads);
        std::vector<std::jthread> threads;
        // results already has its full size, so each thread can write to its own element through
        // the reference.
        for (auto& result : results) {
            threads.emplace_back([&] {
                ready.arrive_and_wait();
                result = runAll();
            });
        }
    }
    EXPECT_EQ(std::ranges::count(results, runAll()), kThreads);
}

TEST_F(WholeLibrary, TheGraphFilesInTheDocumentsLoad) {
    std::vector<fs::path> pages(fs::recursive_directory_iterator(SOURCE_DIR "/docs"), {});
    pages.emplace_back(SOURCE_DIR "/README.md");
    int found = 0;
    for (const fs::path& page : pages) {
        // The walk also yields folders and other files, which count as empty text.
        const std::string text = page.extension() == ".md" ? contentOf(page) : "";
        constexpr std::string_view kFence = "```json\n";
        for (auto start = text.find(kFence); start != std::string::npos; start = text.find(kFence, start)) {
            // Moves past the opening fence before the continue below, or the next search would
            // find the same fence again.
            start += kFence.size();
            // Without a closing fence, find gives npos and the block runs to the end of the text.
            const std::string block = text.substr(start, text.find("```", start) - start);
            if (block.find("\"executor\"") == std::string::npos)
                continue;
            ++found;
            const TempFolder folder;
            EXPECT_TRUE(loadGraph(folder.write("graph.json", block), models.path())) << page << ":\n" << block;
        }
    }
    // Without this the test would pass when no block was recognised and nothing was loaded.
    EXPECT_GT(found, 0);
}

} // namespace
} // namespace lumvara::test
