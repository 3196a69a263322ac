#include "tests/support/host_graph.h"

#include <source_location>
#include <sstream>

namespace lumvara::test {
namespace {

void check(int status, std::source_location location = std::source_location::current()) {
    if (status != StatusCode_Ok)
        throw std::runtime_error("status " + std::to_string(status) + " in " + location.function_name());
}

std::string jsonList(const std::vector<std::string>& names) {
    std::ostringstream list;
    for (const std::string& name : names)
        list << (&name == names.data() ? "\"" : ", \"") << name << '"';
    return '[' + list.str() + ']';
}

} // namespace

std::string graphJson(const std::vector<Step>& steps, const std::vector<std::string>& release) {
    std::ostringstream nodes, sequence, wiring;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        nodes << "\"step" << i << R"(": {"nodeType": ")" << step.nodeType << '"' << (step.params.empty() ? "" : ", ")
              << step.params << "},\n";
        sequence << "\"step" << i << "\", ";
        wiring << "\"step" << i << R"(": {"input": )" << jsonList(step.input) << R"(, "output": )"
               << jsonList(step.output) << R"(, "multipleOutput": )" << step.multipleOutput << "},\n";
    }
    std::ostringstream json;
    json << R"({"node": {"start": {"nodeType": "StartNode"}, )" << nodes.str()
         << R"("final": {"nodeType": "FinalNode", "release": )" << jsonList(release) << "}},\n"
         << R"("executor": {"executorType": "sequentialExecutor", "sequence": ["start", )" << sequence.str()
         << R"("final"], "dataStream": {)" << wiring.str() << R"("final": {}}}})";
    return json.str();
}

HostGraph::HostGraph(const std::string& json, const std::filesystem::path& modelFolder) {
    const TempFolder configFolder;
    const std::u16string folder = modelFolder.u16string();
    const char16_t* folders[] = {folder.c_str()};
    check(createGraphByPath(folders, 1, configFolder.write("graph.json", json).u16string().c_str(), &m_graph));
}

HostGraph::~HostGraph() {
    destroyGraph(&m_graph);
}

void HostGraph::setImage(const char* name, const cv::Mat& image) {
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    const GraphInput input{
        .pData = packed.data, .height = packed.rows, .width = packed.cols, .channel = packed.channels()};
    check(m_graph->setInput(name, &input));
}

void HostGraph::setText(const char* name, std::u16string_view text) {
    const GraphInput input{.majonType = MajonType_WChar, .pData = text.data(), .length = static_cast<int>(text.size())};
    check(m_graph->setInput(name, &input));
}

void HostGraph::setInts(const char* name, const std::vector<int>& values) {
    const GraphInput input{
        .majonType = MajonType_Int, .pData = values.data(), .length = static_cast<int>(values.size())};
    check(m_graph->setInput(name, &input));
}

Outcome HostGraph::run() {
    const int status = m_graph->run();
    return {status, errorMessage()};
}

std::string HostGraph::errorMessage() {
    int length = 0;
    check(m_graph->getErrorMsgLength(&length));
    std::vector<char> message(std::max(length, 1));
    check(m_graph->getErrorMsg(message.data()));
    return message.data();
}

std::vector<std::string> HostGraph::outputNames() {
    int count = 0;
    check(m_graph->getOutputCount(&count));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        int length = 0;
        check(m_graph->getOutputNameLength(i, &length));
        std::vector<char> name(length);
        check(m_graph->getOutputName(i, name.data()));
        names.emplace_back(name.data());
    }
    return names;
}

cv::Mat HostGraph::image(const char* name) {
    int height = 0, width = 0, channel = 0, batch = 0;
    check(m_graph->getOutputShape(name, &height, &width, &channel, &batch));
    cv::Mat pixels(batch * height, width, CV_8UC(channel));
    check(m_graph->getImageOutput(name, pixels.data));
    return pixels;
}

std::u16string HostGraph::text(const char* name) {
    int length = 0;
    check(m_graph->getOutputLength(name, &length));
    std::vector<char16_t> units(length);
    check(m_graph->getWStringOutput(name, units.data()));
    return units.data();
}

float HostGraph::number(const char* name) {
    float value = 0;
    check(m_graph->getFloatOutput(name, &value));
    return value;
}

std::vector<float> HostGraph::floats(const char* name) {
    int length = 0;
    check(m_graph->getOutputLength(name, &length));
    std::vector<float> values(std::max(length, 1));
    check(m_graph->getFloatArrayOutput(name, values.data()));
    values.resize(length);
    return values;
}

std::vector<std::vector<cv::Point>> HostGraph::outlines(const char* name) {
    int length = 0;
    check(m_graph->getOutputLength(name, &length));
    std::vector<int> flat(length);
    check(m_graph->getIntArrayOutput(name, flat.data()));

    std::size_t next = 0;
    std::vector<std::vector<cv::Point>> result(flat.at(next++));
    for (auto& outline : result) {
        outline.resize(flat.at(next++));
        for (cv::Point& point : outline) {
            EXPECT_EQ(flat.at(next), 2);
            point = {flat.at(next + 1), flat.at(next + 2)};
            next += 3;
        }
    }
    EXPECT_EQ(next, flat.size());
    return result;
}

} // namespace lumvara::test
