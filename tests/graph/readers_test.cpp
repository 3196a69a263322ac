// Every reader against every kind of value, which a node of the test's own stores.
#include "framework/node_registry.h"
#include "graph/graph.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumvara::test {
namespace {

class SampleNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_LoadModel; }

    int forwrad(DataStream* data) override {
        InputData emptyImage;
        emptyImage.channel = 3;
        emptyImage.pData = Buffer::allocate(0);
        data->push("emptyImage", emptyImage);
        data->push("bool", true);
        data->push("int", 7);
        data->push("float", 0.5F);
        data->push("text", std::u16string(u"four"));
        data->push("floats", FloatVec{1, 2});
        data->push("table", FloatTwoDimVec{{1, 2}, {}});
        data->push("boxes", IntThreeDimVec{{{7, 8}}, {}});
        data->push("ints", IntVec{1});
        data->push("mat", cv::Mat(1, 1, CV_8U));
        return StatusCode_Ok;
    }
};

template <class T>
std::string bytesOf(std::initializer_list<T> values) {
    return {reinterpret_cast<const char*>(values.begin()), values.size() * sizeof(T)};
}

class ReadersTest : public testing::Test {
protected:
    void SetUp() override {
        const FactoryItem_Node<SampleNode> factory(NodeType_LoadModel);
        const TempFolder folder;
        const auto config = folder.write("graph.json", R"({
            "node": {"a": {"nodeType": "StartNode"}, "b": {"nodeType": "LoadModelNode"}, "c": {"nodeType": "FinalNode"}},
            "executor": {"executorType": "sequentialExecutor", "sequence": ["a", "b", "c"], "dataStream": {}}})");
        const char16_t* noFolder = u"";
        ASSERT_EQ(graph.init(&noFolder, 1, config.u16string().c_str()), StatusCode_Ok);
        ASSERT_EQ(graph.run(), StatusCode_Ok);
    }

    int outputCount() {
        int count = 0;
        graph.getOutputCount(&count);
        return count;
    }

    Graph graph;
};

TEST_F(ReadersTest, SizesLayoutsAndRemoval) {
    const struct {
        const char* name;
        int length; // -1: it has none
        std::string bytes;
        bool kept;
    } cases[] = {
        {"bool", -1, bytesOf({true}), false},
        {"int", -1, bytesOf({7}), false},
        {"float", -1, bytesOf({0.5F}), false},
        {"text", 5, bytesOf({u'f', u'o', u'u', u'r', u'\0'}) + "??", false},
        {"emptyImage", -1, "???", false},
        {"floats", 2, bytesOf<float>({1, 2}), false},
        {"table", 5, bytesOf<float>({2, 2, 1, 2, 0}), true},
        {"boxes", 6, bytesOf({2, 1, 2, 7, 8, 0}), true},
    };
    for (const auto& [name, expectedLength, expectedBytes, kept] : cases) {
        SCOPED_TRACE(name);
        int length = -1, size = 0;
        EXPECT_EQ(graph.getOutputLength(name, &length), expectedLength < 0 ? StatusCode_Failed : StatusCode_Ok);
        EXPECT_EQ(length, expectedLength);
        ASSERT_EQ(graph.getOutputByteSize(name, &size), StatusCode_Ok);
        std::vector<char> buffer(size, '?');
        EXPECT_EQ(graph.getOutput(name, buffer.data()), StatusCode_Ok);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expectedBytes);
        EXPECT_EQ(graph.getOutput(name, buffer.data()), kept ? StatusCode_Ok : StatusCode_Failed);
    }
}

TEST_F(ReadersTest, TheScalarReadersRemoveTheirValue) {
    const int before = outputCount();
    bool flag = false;
    int integer = 0;
    float number = 0;
    graph.getBoolOutput("bool", &flag);
    graph.getIntOutput("int", &integer);
    graph.getFloatOutput("float", &number);
    EXPECT_EQ(std::tuple(flag, integer, number), std::tuple(true, 7, 0.5F));
    EXPECT_EQ(outputCount(), before - 3);
}

TEST_F(ReadersTest, AnotherKindOrANullPointerRemovesAndWritesNothing) {
    const int before = outputCount();
    int integer = 42;
    float number = 42;
    for (const char* name : {"ints", "mat", "absent", static_cast<const char*>(nullptr)}) {
        for (const int status : {graph.getOutput(name, &integer), graph.getOutputByteSize(name, &integer),
                                 graph.getOutputLength(name, &integer), graph.getImageOutput(name, &integer),
                                 graph.getIntOutput(name, &integer), graph.getFloatOutput(name, &number),
                                 graph.getOutputShape(name, &integer, &integer, &integer, &integer)})
            EXPECT_EQ(status, StatusCode_Failed);
        EXPECT_EQ(graph.getFloatArrayOutput(name, &number), name ? StatusCode_Ok : StatusCode_Failed);
        EXPECT_EQ(graph.getIntArrayOutput(name, &integer), name ? StatusCode_Ok : StatusCode_Failed);
    }
    for (const char* name : {"bool", "int", "float", "text", "emptyImage", "floats", "table"}) {
        EXPECT_EQ(graph.getOutput(name, nullptr), StatusCode_Failed) << name;
        EXPECT_EQ(graph.getOutputByteSize(name, nullptr), StatusCode_Failed) << name;
    }
    for (const int status :
         {graph.getOutputLength("text", nullptr), graph.getOutputCount(nullptr), graph.getOutputNameLength(0, nullptr),
          graph.getOutputName(0, nullptr), graph.getErrorMsgLength(nullptr), graph.getErrorMsg(nullptr),
          graph.releaseInput(nullptr), graph.getOutputShape("emptyImage", &integer, &integer, &integer, nullptr)})
        EXPECT_EQ(status, StatusCode_Failed);
    EXPECT_EQ(graph.getIntArrayOutput("boxes", nullptr), StatusCode_Ok);
    EXPECT_EQ(integer, 42);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(outputCount(), before);
}

} // namespace
} // namespace lumvara::test
