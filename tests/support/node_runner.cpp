/*
 * Builds a node by type name, configures it from JSON members and runs it on a DataStream that
 * persists between runs. initMessage and NodeRunner both go through constructNode, which gives the
 * node an ErrorMsg that the caller keeps, so a refusal can be returned as text or thrown. The
 * remaining functions make input records and compare images.
 */
#include "tests/support/node_runner.h"

#include "framework/node_registry.h"

#include <json/reader.h>
#include <opencv2/core.hpp>

#include <cstring>

namespace lumvara::test {
namespace {

std::unique_ptr<Node> constructNode(const std::string& nodeType, const std::shared_ptr<ErrorMsg>& errorMsg) {
    const NodeType type = findNodeType(nodeType).value();
    auto node = nodeRegistry().at(type)->construct();
    EXPECT_EQ(node->getNodeType(), type) << nodeType << " is registered under another type than its own";
    node->setErrorMsg(errorMsg);
    return node;
}

} // namespace

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    if (!Json::Reader().parse(text, value))
        throw std::invalid_argument("not JSON: " + text);
    return value;
}

JsonMap parseMembers(const std::string& members) {
    JsonMap map;
    jsonObjectToMap(parseJson("{" + members + "}"), map);
    return map;
}

std::string initMessage(const std::string& nodeType, const std::string& params) {
    const auto errorMsg = std::make_shared<ErrorMsg>();
    const bool accepted = constructNode(nodeType, errorMsg)->init(parseMembers(params));
    // A refusal and a message must come together: refusing without a reason fails the test, and so
    // does accepting with one.
    EXPECT_EQ(accepted, errorMsg->get().empty()) << nodeType << " with " << params;
    return errorMsg->get();
}

// The class declares m_errorMsg before m_node, so it is already constructed when the initializer
// below passes it on. Keep that order.
NodeRunner::NodeRunner(const std::string& nodeType, const std::string& params)
    : m_node(constructNode(nodeType, m_errorMsg)) {
    if (!m_node->init(parseMembers(params)))
        throw std::invalid_argument(m_errorMsg->get());
}

Outcome NodeRunner::run(const std::vector<VarValue>& inputs) {
    m_errorMsg->clear();
    std::vector<std::string> inputNames;
    for (const VarValue& input : inputs) {
        // The size is read before the push, so names start at in0. An absent input is erased
        // because `data` may still hold an earlier run's value under that name.
        inputNames.push_back("in" + std::to_string(inputNames.size()));
        if (input.getType() == VarType_None)
            data.erase(inputNames.back());
        else
            data.push(inputNames.back(), input);
    }

    // Each stage needs the success of the one before: a failed beforeRun skips the node, and a
    // failed node skips afterRun.
    int status = m_node->beforeRun(&runParams);
    if (status == StatusCode_Ok) {
        m_node->setInputNames(inputNames);
        m_node->setOutputNames(outputNames);
        m_node->setMultipleOutputs(multipleOutputs);
        status = m_node->forwrad(&data);
    }
    if (status == StatusCode_Ok)
        status = m_node->afterRun(&runParams);
    return {status, m_errorMsg->get()};
}

InputData imageRecord(const cv::Mat& image) {
    InputData record;
    record.channel = image.channels();
    record.height = image.rows;
    record.width = image.cols;
    record.stride = image.isContinuous() ? 0 : static_cast<int>(image.step);
    record.pData = Buffer::allocate(image.rows * image.step);
    // Marks the padding between rows, so that reading it as pixels shows. A view 3 pixels wide in
    // a 10-pixel BGR image has a step of 30 bytes: 9 are overwritten by the copy, 21 stay 0xEE.
    std::memset(record.pData.data(), 0xEE, record.pData.size());
    image.copyTo(cv::Mat(image.size(), image.type(), record.pData.data(), image.step));
    return record;
}

InputData textRecord(std::u16string_view text) {
    InputData record;
    // Counts UTF-16 units, not bytes, and no terminator is copied: u"ab" gives length 2 and 4
    // bytes.
    record.length = static_cast<int>(text.size());
    record.pDataW = Buffer::copyOf(text.data(), text.size() * sizeof(char16_t));
    return record;
}

InputData intRecord(const IntVec& values) {
    InputData record;
    record.length = static_cast<int>(values.size());
    record.pDataInt = Buffer::copyOf(values.data(), values.size() * sizeof(int));
    return record;
}

VETensor floatTensor(std::array<int, 4> dims, const FloatVec& values) {
    constexpr int kFloat32 = 1;
    VETensor tensor;
    tensor.dims = dims;
    tensor.params.type = kFloat32;
    tensor.elemSize = sizeof(float);
    tensor.data = Buffer::copyOf(values.data(), values.size() * sizeof(float));
    return tensor;
}

testing::AssertionResult sameImage(const cv::Mat& actual, const cv::Mat& expected, double tolerance) {
    if (actual.size() != expected.size() || actual.type() != expected.type())
        return testing::AssertionFailure() << "got " << actual.size() << " " << cv::typeToString(actual.type())
                                           << ", not " << expected.size() << " " << cv::typeToString(expected.type());
    const double distance = actual.empty() ? 0 : cv::norm(actual, expected, cv::NORM_INF);
    // checkRange rejects NaN and infinity even where `expected` has them too, since a distance
    // alone may not reveal them.
    if (distance <= tolerance && cv::checkRange(actual))
        return testing::AssertionSuccess();
    auto result = testing::AssertionFailure() << "an element is off by " << distance;
    if (actual.total() <= 64)
        result << ":\n" << actual << "\nis not\n" << expected;
    return result;
}

} // namespace lumvara::test
