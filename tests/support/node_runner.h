// Drives one node from configuration text:
//
//     NodeRunner node("ThresholdNode", R"("thresh": 100, "maxValue": 255)");
//     ASSERT_EQ(node.run({image}), kSuccess);
//     EXPECT_TRUE(sameImage(node.output<cv::Mat>(), expected));
#pragma once

#include "framework/node.h"
#include "tests/support/outcome.h"

#include <gmock/gmock.h>

#include <stdexcept>

namespace lumvara::test {

/// Throws for text that is not JSON.
Json::Value parseJson(const std::string& text);

/// The members of a JSON object, given without its braces.
JsonMap parseMembers(const std::string& members);

/// What a node's `init` says of these parameters; empty when it accepts them.
std::string initMessage(const std::string& nodeType, const std::string& params);

class NodeRunner {
public:
    /// `params` are the members of the node's JSON object, without the braces. Throws when the node rejects them.
    explicit NodeRunner(const std::string& nodeType, const std::string& params = "");

    /// Stores the inputs as "in0", "in1" and so on, and runs the node and its hooks as an executor does. An input `{}`
    /// is named but absent.
    Outcome run(const std::vector<VarValue>& inputs);

    /// Throws when there is no such value.
    template <Storable T>
    T output(const std::string& name = "out") const {
        T value{};
        if (!data.get(name, value))
            throw std::runtime_error("no value of the expected kind under " + name);
        return value;
    }

    bool holds(const std::string& name) const { return data.findValue(name) != nullptr; }

    // A test may change these before a run and look at them after it.
    DataStream data;
    DataStream runParams;
    std::vector<std::string> outputNames{"out"};
    std::vector<MultipleOutput> multipleOutputs;

private:
    std::shared_ptr<ErrorMsg> m_errorMsg = std::make_shared<ErrorMsg>();
    std::unique_ptr<Node> m_node;
};

/// Records as `setInput` makes them. An image keeps its row step as the stride when it is a view.
InputData imageRecord(const cv::Mat& image);
InputData textRecord(std::u16string_view text);
InputData intRecord(const IntVec& values);

/// A float32 tensor as inference makes it. The values need not fill the dimensions.
VETensor floatTensor(std::array<int, 4> dims, const FloatVec& values);

/// Same size and type, and no element further off than `tolerance`.
testing::AssertionResult sameImage(const cv::Mat& actual, const cv::Mat& expected, double tolerance = 0);

} // namespace lumvara::test
