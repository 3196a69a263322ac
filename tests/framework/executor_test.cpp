/*
 * Drives a SequentialExecutor through a start node, a Probe and a final node, and checks its setup
 * errors, call order, failure handling and wiring. The fixture builds the nodes and initialises
 * the executor from JSON text. The Probe records the calls it gets and can make one of them fail.
 * It stays reachable from the tests, which read its trace and its wired names after a run.
 */
#include "framework/node_registry.h"
#include "framework/sequential_executor.h"
#include "tests/support/node_runner.h"

namespace lumvara::test {
namespace {

using testing::ElementsAre;

/// Writes down its calls, and counts its runs in a run parameter.
class Probe final : public Node {
public:
    // Neither a start nor a final type, which the rejected sequence that ends in "probe" relies
    // on.
    NodeType getNodeType() const override { return NodeType_LoadModel; }

    int beforeRun(DataStream* runParams) override {
        // Popping leaves the variable alone when the name is absent, so the reset makes the first
        // call of a run see 0. afterRun stores the next number for a later step of the same run.
        m_runs = 0;
        runParams->popInt("runs", m_runs);
        return note("before", m_runs);
    }
    int forwrad(DataStream* /*data*/) override { return note("forwrad", m_runs); }
    int afterRun(DataStream* runParams) override {
        runParams->push("runs", m_runs + 1);
        return note("after", m_runs);
    }

    using Node::inputNames, Node::multipleOutputs, Node::outputNames;
    std::string trace;
    std::string failingCall;

private:
    // Adds a word such as "before0 " to the trace. The failing call is written down too, before
    // its status is returned.
    int note(const std::string& call, int runs) {
        trace += call + std::to_string(runs) + ' ';
        return call == failingCall ? StatusCode_InvalidInput : StatusCode_Ok;
    }

    int m_runs = 0;
};

class ExecutorTest : public testing::Test {
protected:
    Outcome init(const std::string& config) {
        const std::vector<std::shared_ptr<Node>> nodes{
            createNode(parseMembers(R"("nodeType": "StartNode")")), probe,
            createNode(parseMembers(R"("nodeType": "FinalNode", "release": ["input", "text", "absent", "input"])"))};
        // The sequence and the wiring refer to nodes by name, so names are set before init.
        nodes[0]->setName("start");
        nodes[1]->setName("probe");
        nodes[2]->setName("final");
        const auto errorMsg = std::make_shared<ErrorMsg>();
        // Drops what an earlier init left behind. It must precede setErrorMsg, since the
        // assignment replaces the whole executor, and init needs the message object to report
        // into.
        executor = {};
        executor.setErrorMsg(errorMsg);
        const int status = executor.init(nodes, parseMembers(config));
        return {status, errorMsg->get()};
    }

    // The wiring is bare JSON members without braces, and may be empty.
    Outcome initWithWiring(const std::string& wiring) {
        return init(R"("sequence": ["start", "probe", "final"], "dataStream": {"probe": {)" + wiring + "}}");
    }

    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    SequentialExecutor executor;
    DataStream data;
};

TEST_F(ExecutorTest, RejectsMalformedSections) {
    // The cases follow the order of the checks. The sections are checked before the order of
    // nodes, so an empty sequence first draws a complaint about "dataStream".
    const std::pair<const char*, const char*> cases[] = {
        {"", "initSequential can not find sequential key from executorConfig!"},
        {R"("sequence": {})", "initSequential sequential is not array!"},
        {R"("sequence": ["start", 1])", "initSequential sequential element is not string!"},
        {R"("sequence": [])", "initSequential can not find dataStream key from executorConfig!"},
        {R"("sequence": [], "dataStream": [])", "initSequential dataStream is not object!"},
        {R"("sequence": [], "dataStream": {"a": null})", "initSequential dataStream element is not object!"},
        {R"("sequence": ["unknown"], "dataStream": {})", "m_topoSortNode is empty, sequence names no node!"},
        {R"("sequence": ["final", "start"], "dataStream": {})",
         "m_topoSortNode first is not startNode, final is first node now!"},
        {R"("sequence": ["start", "probe"], "dataStream": {})",
         "m_topoSortNode back is not finalNode!, probe is final node now!"},
    };
    for (const auto& [config, message] : cases)
        EXPECT_EQ(init(config), (Outcome{6, message})) << config;
}

TEST_F(ExecutorTest, FollowsTheSequenceWithFreshRunParameters) {
    // "unknown" names no node and is skipped, while "probe" runs twice and so counts 0, then 1.
    ASSERT_EQ(init(R"("sequence": ["start", "probe", "unknown", "probe", "final"], "dataStream": {})"), kSuccess);
    data.push("input", intRecord({1}));
    data.push("text", std::u16string(u"not a record"));
    for (int run = 0; run < 2; ++run) {
        probe->trace.clear();
        EXPECT_EQ(executor.run(&data), StatusCode_Ok);
        // The second run starts at 0 again, so the count of 2 from the first was not carried over.
        EXPECT_EQ(probe->trace, "before0 forwrad0 after0 before1 forwrad1 after1 ");
        // The final node releases "input" but leaves "text", which is no record. The absent and
        // the repeated name in its list do no harm.
        EXPECT_THAT(data.getNames(), ElementsAre("text"));
    }
}

TEST_F(ExecutorTest, TheFirstFailureEndsTheRun) {
    ASSERT_EQ(initWithWiring(""), kSuccess);
    data.push("input", intRecord({1}));
    for (const std::string call : {"before", "forwrad", "after"}) {
        probe->failingCall = call;
        EXPECT_EQ(executor.run(&data), StatusCode_InvalidInput);
        // The trace is not cleared between failures, so only its end is compared. Nothing may
        // follow the failing call.
        EXPECT_THAT(probe->trace, testing::EndsWith(call + "0 "));
        // The final node was not reached, so "input" is not released and serves the next round
        // too.
        EXPECT_THAT(data.getNames(), ElementsAre("input"));
    }
}

TEST_F(ExecutorTest, AMalformedElementEndsAList) {
    for (const std::string bad : {"5", R"({"name": "x"})", R"({"name": [[]]})", R"({"name": [], "type": {}})"}) {
        // The 1 ends the input list, so "b" is lost, and an output that is no array gives no
        // names. In "multipleOutput" scalars become text instead: 7 gives "7", null gives "" and
        // true gives "true". The bad entry also cuts off "f", yet init succeeds.
        ASSERT_EQ(initWithWiring(R"("input": ["a", 1, "b"], "output": {"c": "d"}, "multipleOutput": )"
                                 R"([{"name": ["e", 7, null], "type": true}, )"
                                 + bad + R"(, {"name": ["f"]}])"),
                  kSuccess);
        ASSERT_EQ(executor.run(&data), StatusCode_Ok);
        // The same Probe serves all rounds, so its lists must be replaced and not extended.
        EXPECT_THAT(probe->inputNames, ElementsAre("a"));
        EXPECT_THAT(probe->outputNames, ElementsAre());
        EXPECT_THAT(probe->multipleOutputs, ElementsAre(testing::FieldsAre(ElementsAre("e", "7", ""), "true"))) << bad;
    }
}

} // namespace
} // namespace lumvara::test
