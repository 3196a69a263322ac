/*
 * Checks the nodes that normalise, filter and suppress rows of numbers, mainly through tables of
 * inputs and expected results. Filter and suppression take a table as a list of columns, and
 * suppression gives back rows, so columnsOf converts in both directions between the readable form
 * and the node's form. Parameters are JSON fragments, and the rescaling factor reaches the node by
 * name through the runtime parameters.
 */
#include "tests/support/node_runner.h"

#include <limits>

namespace lumvara::test {
namespace {

using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using testing::PrintToString;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string filterParams(int mode, int scoreIndex = 1) {
    return R"("threshold": 0.5, "filterMode": )" + std::to_string(mode) + R"(, "scoreIndex": )"
           + std::to_string(scoreIndex);
}

/// For columns of x1, y1, x2, y2 and the score.
NodeRunner suppression(float threshold, float scale = 1,
                       const std::string& columns = R"("scoreIndex": 4, "borderIndexs": [0, 1, 2, 3])") {
    // The params only name the runtime parameter, so the factor itself has to be pushed under that
    // name before a run.
    NodeRunner node("NMSNode",
                    columns + R"(, "runtimeResizescale": "scale", "threshold": )" + std::to_string(threshold));
    node.runParams.push("scale", scale);
    return node;
}

// Turns {{1, 2, 3}, {4, 5, 6}} into {{1, 4}, {2, 5}, {3, 6}}. It takes the width from the first
// row, so there must be at least one row and none may be longer than the first.
FloatTwoDimVec columnsOf(const FloatTwoDimVec& rows) {
    FloatTwoDimVec columns(rows[0].size());
    for (const FloatVec& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            columns[i].push_back(row[i]);
    }
    return columns;
}

TEST(NumericNodes, NameTheKeyThatTheyCannotRead) {
    const std::string filter = "TwoDimFloatDataFilterNode";
    // Several cases spoil later keys too, which pins the order of reading: score index, threshold,
    // mode for the filter, but threshold, score index, borders, scale for NMSNode. An empty border
    // list passes at this stage.
    const std::array<std::string, 3> cases[] = {
        {filter, R"("scoreIndex": 0, "threshold": 1)", filter + " node init param failed!"},
        {filter, R"("scoreIndex": 0.5, "threshold": "", "filterMode": 0)", filter + " node get score index failed!"},
        {filter, R"("scoreIndex": 0, "threshold": "", "filterMode": "")", filter + " node get threshold failed!"},
        {filter, R"("scoreIndex": 0, "threshold": 1, "filterMode": "")", filter + " node get filter mode failed!"},
        {"NMSNode", R"("threshold": 1, "scoreIndex": 0)", "NMS node init param failed!!"},
        {"NMSNode", R"("threshold": "", "scoreIndex": "", "borderIndexs": 0)", "NMS node get threshold failed!"},
        {"NMSNode", R"("threshold": 1, "scoreIndex": "", "borderIndexs": 0)", "NMS node get scoreIndex failed!"},
        {"NMSNode", R"("threshold": 1, "scoreIndex": 0, "borderIndexs": 0)", "NMS node get borderIndexs failed!"},
        {"NMSNode", R"("threshold": 1, "scoreIndex": 0, "borderIndexs": [], "runtimeResizescale": 1)",
         "NMS node get resize runtimescale failed!"},
    };
    for (const auto& [type, params, message] : cases)
        EXPECT_EQ(initMessage(type, params), message);
}

TEST(ScoreNodes, NormaliseWithoutOverflowing) {
    // A plain exponential of 1000 is infinite and one of -1000 is zero, so a direct quotient would
    // give NaN. SoftMaxNode has to cope with both ends, EigenvalueNode only with the upper one.
    // The exponential of 88.5 is about 2.7e38 and fits a float, but twice that does not.
    const struct {
        const char* type;
        FloatVec values, scores;
    } cases[] = {
        {"SigmoidNode", {0, 2, -2, 1000, -1000}, {0.5F, 0.880797F, 0.119203F, 1, 0}},
        {"SigmoidNode", {}, {}},
        {"SoftMaxNode", {1, 2, 3}, {0.090031F, 0.244728F, 0.665241F}},
        {"SoftMaxNode", {-1000, 1000, 1000}, {0, 0.5F, 0.5F}},
        {"SoftMaxNode", {-1000, -1000}, {0.5F, 0.5F}},
        {"SoftMaxNode", {}, {}},
        {"EigenvalueNode", {1, 2, 3}, {0.090031F, 0.244728F, 0.665241F}},
        {"EigenvalueNode", {1000}, {1}},
        {"EigenvalueNode", {88.5F, 88.5F}, {0.5F, 0.5F}}, // Only the sum overflows.
    };
    for (const auto& [type, values, scores] : cases) {
        SCOPED_TRACE(type + PrintToString(values));
        NodeRunner node(type);
        ASSERT_EQ(node.run({values}), kSuccess);
        EXPECT_THAT(node.output<FloatVec>(), Pointwise(FloatNear(1e-6F), scores));
        EXPECT_FALSE(node.holds("in0"));
    }
}

TEST(EigenvalueNode, FailsWhereTheSumIsZero) {
    NodeRunner node("EigenvalueNode");
    // The exponential of -1000 underflows to zero, so these values fail here although SoftMaxNode
    // splits them evenly.
    EXPECT_EQ(node.run({FloatVec{}}), failure("Eigenvalue node denominator equal to 0!"));
    EXPECT_EQ(node.run({FloatVec{-1000, -1000}}), failure("Eigenvalue node denominator equal to 0!"));
}

TEST(CheckVecNotEmptyNode, ConsumesAValueOfAnyKind) {
    NodeRunner node("CheckVecNotEmptyNode");
    // One empty row still makes a table non-empty, and a plain float gives false instead of a
    // failure.
    const std::pair<VarValue, bool> cases[] = {
        {FloatVec{0}, true},          {FloatVec{}, false}, {FloatTwoDimVec{{}}, true},
        {std::u16string(u"a"), true}, {1.0F, false},
    };
    for (const auto& [value, flag] : cases) {
        ASSERT_EQ(node.run({value}), kSuccess);
        EXPECT_EQ(node.output<bool>(), flag) << value.getType();
        EXPECT_FALSE(node.holds("in0"));
    }
    EXPECT_EQ(node.run({}), failure("CheckVecNotEmpty node inputNames size < 1!"));
    EXPECT_EQ(node.run({VarValue{}}), failure("CheckVecNotEmpty node pop input data failed!"));
}

TEST(FilterNode, KeepsTheRowsThatPassItsMode) {
    // Two columns: row numbers, then scores. The 99 has no score beside it and must not appear in
    // a result.
    const FloatTwoDimVec table{{0, 1, 2, 3, 99}, {0.2F, 0.5F, 0.9F, kNaN}};
    // Against the threshold 0.5 the modes 0 to 5 act as greater, less, equal, not equal, at least
    // and at most. NaN passes only as not equal.
    const FloatVec keptByMode[] = {{2}, {0}, {1}, {0, 2, 3}, {1, 2}, {0, 1}};
    for (int mode = 0; mode < std::ssize(keptByMode); ++mode) {
        NodeRunner node("TwoDimFloatDataFilterNode", filterParams(mode));
        ASSERT_EQ(node.run({table}), kSuccess);
        // Only the length of the score column is compared, because mode 3 keeps a NaN, which
        // equals nothing.
        EXPECT_THAT(node.output<FloatTwoDimVec>(),
                    ElementsAre(keptByMode[mode], testing::SizeIs(keptByMode[mode].size())))
            << "mode " << mode;
    }

    // An unknown mode leaves no column at all, and a filter behind it passes that on.
    NodeRunner node("TwoDimFloatDataFilterNode", filterParams(7));
    for (const FloatTwoDimVec& input : {table, FloatTwoDimVec{}}) {
        ASSERT_EQ(node.run({input}), kSuccess);
        EXPECT_EQ(node.output<FloatTwoDimVec>(), FloatTwoDimVec{});
    }
}

TEST(FilterNode, RefusesATableThatLacksWhatItReads) {
    for (const int scoreIndex : {-1, 2}) {
        EXPECT_EQ(NodeRunner("TwoDimFloatDataFilterNode", filterParams(0, scoreIndex)).run({FloatTwoDimVec{{1}, {1}}}),
                  failure("TwoDimFloatDataFilterNode node scoreIndex is out of range!"));
    }
    // A column may be longer than the score column, as in the test above, but not shorter.
    EXPECT_EQ(NodeRunner("TwoDimFloatDataFilterNode", filterParams(0)).run({FloatTwoDimVec{{1}, {1, 1}}}),
              failure("TwoDimFloatDataFilterNode node column is shorter than the score column!"));
}

TEST(NMSNode, GivesRowsBestFirstAndRescalesAllButTheScore) {
    // The second box suppresses the third, which is then in no position to suppress the first.
    NodeRunner node = suppression(0.3F, 0.5F, R"("scoreIndex": 0, "borderIndexs": [2, 3, 4, 5, 99])");
    // The boxes at 0 and 10 share 11 by 11 pixels, so 121 / (200 + 200 - 121) is about 0.43 and
    // exceeds 0.3. Those at 0 and 20 share one column of 11, about 0.03, and both stay. Dividing
    // by 0.5 doubles even the column that is no border, and the fifth border index is not used.
    ASSERT_EQ(node.run({columnsOf({{0.7F, 1, 20, 0, 40, 10}, {0.9F, 2, 0, 0, 20, 10}, {0.8F, 3, 10, 0, 30, 10}})}),
              kSuccess);
    EXPECT_EQ(node.output<FloatTwoDimVec>(), (FloatTwoDimVec{{0.9F, 4, 0, 0, 40, 20}, {0.7F, 2, 40, 0, 80, 20}}));
}

TEST(NMSNode, CountsTheLastPixelInTheIntersectionOnly) {
    // An area is 9 * 9 = 81, but an intersection counts both edges: identical boxes give 10 * 10 =
    // 100 over 162 - 100 = 62. In the last case both overlaps are -10, and unless they are clamped
    // to zero their product of 100 would pass for an intersection. An overlap equal to the
    // threshold 0 does not suppress.
    const struct {
        FloatVec second;
        float threshold;
        std::size_t kept;
    } cases[] = {
        {{0, 0, 9, 9, 0}, 1.61F, 1},  {{0, 0, 9, 9, 0}, 1.62F, 2},  // 100 / 62
        {{9, 0, 18, 9, 0}, 0.06F, 1}, {{9, 0, 18, 9, 0}, 0.07F, 2}, // 10 / 152
        {{10, 0, 19, 9, 0}, 0, 2},    {{20, 20, 29, 29, 0}, 0, 2},
    };
    for (const auto& [second, threshold, kept] : cases) {
        NodeRunner node = suppression(threshold);
        ASSERT_EQ(node.run({columnsOf({{0, 0, 9, 9, 1}, second})}), kSuccess);
        EXPECT_EQ(node.output<FloatTwoDimVec>().size(), kept) << PrintToString(second) << " at " << threshold;
    }
}

TEST(NMSNode, KeepsEqualScoresInOrderAndPutsNaNLast) {
    // Enough boxes, all apart, that an unstable sort would show.
    constexpr int kBoxes = 60;
    const float scores[] = {kNaN, -1, 1};
    FloatTwoDimVec rows;
    for (int i = 0; i < kBoxes; ++i) {
        const auto x = static_cast<float>(10 * i);
        rows.push_back({x, 0, x + 5, 5, scores[i % 3]});
    }
    // Scores repeat every three boxes, so the order is 2, 5, 8 and so on with score 1, then 1, 4,
    // 7 with -1, then the NaN boxes. The left edge identifies a box.
    FloatVec expected;
    for (const int first : {2, 1, 0}) {
        for (int i = first; i < kBoxes; i += 3)
            expected.push_back(rows[i][0]);
    }

    NodeRunner node = suppression(0.5F);
    ASSERT_EQ(node.run({columnsOf(rows)}), kSuccess);
    EXPECT_EQ(columnsOf(node.output<FloatTwoDimVec>())[0], expected);
}

TEST(NMSNode, PassesTheEmptyTableAndRefusesOneThatLacksWhatItReads) {
    NodeRunner node = suppression(0.5F);
    ASSERT_EQ(node.run({FloatTwoDimVec{}}), kSuccess);
    EXPECT_EQ(node.output<FloatTwoDimVec>(), FloatTwoDimVec{});

    const FloatTwoDimVec oneBox(5, {1});
    EXPECT_EQ(node.run({FloatTwoDimVec(5)}), failure());
    EXPECT_EQ(node.run({FloatTwoDimVec(4, {1})}), failure("NMS node scoreIndex is out of range!"));
    // The sixth column is neither score nor border, yet it is checked, since the rows that come
    // out carry it too.
    EXPECT_EQ(node.run({FloatTwoDimVec{{1}, {1}, {1}, {1}, {1}, {}}}),
              failure("NMS node column is shorter than the score column!"));
    // In turn: too few indices, one past the last column, and a negative one.
    for (const std::string borders : {"[0, 1, 2]", "[0, 1, 2, 5]", "[-1, 1, 2, 3]"}) {
        EXPECT_EQ(suppression(0.5F, 1, R"("scoreIndex": 4, "borderIndexs": )" + borders).run({oneBox}),
                  failure("NMS node borderIndexs does not name four columns!"));
    }

    // The scale of an earlier run does not stand in for a missing one.
    node.runParams.erase("scale");
    EXPECT_EQ(node.run({oneBox}), failure());
}

} // namespace
} // namespace lumvara::test
