/*
 * Feeds hand-built score tensors to two text recognition nodes and checks the text, boxes, score
 * or failure message that comes back. Cases spell a line as one class number per step, with class
 * 0 as the blank; scoresOf turns them into rows of scores, which a fixture wraps in a tensor and
 * runs. A fixture keeps one node for the whole test, so a loaded vocabulary outlives the run that
 * read it, and the tests about loading depend on the order of their runs.
 */
#include "framework/text.h"
#include "tests/support/node_runner.h"
#include "tests/support/temp_folder.h"

#include <climits>
#include <cmath>

namespace lumvara::test {
namespace {

// Outputs are chosen by the type string, so two names of type text both get the text, while the
// capital in Text matches no type and yields no output.
const std::vector<MultipleOutput> kAllOutputs{
    {{"text", "copy"}, "text"}, {{"boxes"}, "twoDimIntArray"}, {{"score"}, "float"}, {{"misspelt"}, "Text"}};

/// One row per step, in which the given class scores `best` and all others `rest`.
FloatVec scoresOf(const IntVec& stepClasses, int classes, float best, float rest) {
    FloatVec scores(stepClasses.size() * classes, rest);
    for (std::size_t step = 0; step < stepClasses.size(); ++step)
        scores[step * classes + stepClasses[step]] = best;
    return scores;
}

class OcrRecognizePostNode : public testing::Test {
protected:
    static constexpr int kClasses = 8000;

    /// Class c is the character U+4E00 + c.
    void offerVocabulary(int lines) {
        std::string content;
        // Counting starts at 1 because class 0 is the blank and has no line. The CRLF endings must
        // be stripped for the text comparisons to hold.
        for (int c = 1; c <= lines; ++c)
            content += wideToUtf8(std::u16string(1, static_cast<char16_t>(0x4E00 + c))) + "\r\n";
        node.data.push("char_7999.txt", folder.write("char_7999.txt", content).u16string());
    }

    Outcome run(const FloatVec& scores) {
        return node.run({TensorVec{floatTensor({1, static_cast<int>(scores.size() / kClasses), 1, kClasses}, scores)}});
    }

    Outcome read(const IntVec& stepClasses) { return run(scoresOf(stepClasses, kClasses, -1, -5)); }

    TempFolder folder;
    NodeRunner node{"OCRRecognizePostNode"};
};

TEST_F(OcrRecognizePostNode, MergesRepeatsThatNoBlankSeparates) {
    offerVocabulary(7999);
    node.multipleOutputs = kAllOutputs;
    // The two 5s side by side give one U+4E05 and the 5 behind the blank gives a second; the two
    // 7999s end as one U+6D3F, which is 0x4E00 + 7999.
    ASSERT_EQ(read({1, 0, 5, 5, 0, 5, 7999, 7999}), kSuccess);
    for (const char* name : {"out", "text", "copy"})
        EXPECT_EQ(node.output<std::u16string>(name), u"\u4E01\u4E05\u4E05\u6D3F");
    EXPECT_EQ(node.output<IntThreeDimVec>("boxes"), IntThreeDimVec{});
    EXPECT_THAT(node.data.getNames(), testing::ElementsAre("boxes", "copy", "out", "text"));
}

TEST_F(OcrRecognizePostNode, TakesTheFirstClassThatTheSoftmaxRanksHighest) {
    offerVocabulary(7999);
    // An excess of 1e-9 vanishes when its exponential is rounded to float, so classes 1 and 2 tie
    // and the lower one wins; 5e-7 survives the rounding. NaN scores are passed over, and a row of
    // nothing but NaN reads as blank.
    const std::pair<FloatVec, std::u16string> cases[] = {
        {{-1, 0, 1e-9F}, u"\u4E01"},
        {{-1, 0, 5e-7F}, u"\u4E02"},
        {{NAN, 1, NAN, 2}, u"\u4E03"},
        {{}, u""},
    };
    for (auto [row, text] : cases) {
        row.resize(kClasses, NAN);
        ASSERT_EQ(run(row), kSuccess);
        EXPECT_EQ(node.output<std::u16string>(), text);
    }
}

TEST_F(OcrRecognizePostNode, TriesTheVocabularyAgainUntilItLoadsAndThenKeepsIt) {
    EXPECT_EQ(read({1}), failure("OcrRecognizePost node pop file path failed!"));
    node.data.push("char_7999.txt", (folder / "absent").u16string());
    EXPECT_EQ(read({1}), failure("OcrRecognizePost node open file failed!"));
    for (const int lines : {7998, 8000}) {
        offerVocabulary(lines);
        EXPECT_EQ(read({1}), failure("OcrRecognizePost node m_vocabulary.size() != m_vocabSize!"));
    }
    offerVocabulary(7999);
    EXPECT_EQ(read({1}), kSuccess);

    // An empty vocabulary would fail if it were read. The run succeeds and the path stays in the
    // data, so a loaded node no longer asks for it.
    offerVocabulary(0);
    EXPECT_EQ(read({1}), kSuccess);
    EXPECT_TRUE(node.holds("char_7999.txt"));
}

TEST_F(OcrRecognizePostNode, RefusesTensorsThatItCannotRead) {
    offerVocabulary(7999);
    const FloatVec oneRow(kClasses);
    VETensor withoutData = floatTensor({1, 1, 1, kClasses}, oneRow);
    withoutData.data.reset();
    // This node takes the class count from the last dimension. INT_MAX steps of 8000 classes would
    // need about 1.7e13 floats, a product that does not fit in 32 bits.
    const std::pair<std::vector<VarValue>, const char*> cases[] = {
        {{TensorVec{}}, "OcrRecognizePost node inputTensors is empty!"},
        {{TensorVec{floatTensor({1, 1, kClasses, 1}, oneRow)}}, "OcrRecognizePost node vocab_len != m_vocabSize + 1!"},
        {{TensorVec{floatTensor({1, INT_MAX, 1, kClasses}, oneRow)}},
         "OcrRecognizePost node tensor data is smaller than its dims!"},
        {{TensorVec{withoutData}}, "OcrRecognizePost node tensor data is smaller than its dims!"},
    };
    for (const auto& [inputs, message] : cases)
        EXPECT_EQ(node.run(inputs), failure(message));
}

class OcrRecWithBoxPostNode : public testing::Test {
protected:
    // The blank, the four lines of the vocabulary file and, as class 5, a space that the file does
    // not list.
    static constexpr int kClasses = 6;

    OcrRecWithBoxPostNode() {
        node.multipleOutputs = kAllOutputs;
        // The line was cut out at (100, 200).
        node.runParams.push("matrix", cv::Mat(cv::Matx33d(1, 0, -100, 0, 1, -200, 0, 0, 1)));
    }

    /// Eighty steps, of which those not given are blank.
    static TensorVec tensorsOf(IntVec stepClasses, float best = 0.75F) {
        // The padding value 0 is the blank. Over 320 columns, each of the 80 steps covers 4
        // pixels.
        stepClasses.resize(80);
        return {floatTensor({1, 80, kClasses, 1}, scoresOf(stepClasses, kClasses, best, -1))};
    }

    static cv::Mat line(int width = 320) { return cv::Mat::zeros(32, width, CV_8U); }

    static std::vector<IntVec> band(int left, int right) {
        return {{100 + left, 200}, {100 + right, 200}, {100 + right, 232}, {100 + left, 232}};
    }

    Outcome run(const std::vector<VarValue>& inputs) {
        // This node takes the path out of the data on each run, so it has to be supplied again
        // before the next.
        node.data.push("words.txt", vocabulary.u16string());
        return node.run(inputs);
    }

    // Must stay ahead of vocabulary, whose initialiser writes into this folder.
    TempFolder folder;
    /// Class 3 takes two UTF-16 units, and class 4 is not UTF-8.
    std::filesystem::path vocabulary = folder.write("words.txt", "a\r\n\xC3\xA9\n\xF0\x9F\x99\x82\n\xFF");
    NodeRunner node{"OCRRecWithBoxPostNode", R"("charNum": 6, "maxRatio": 10, "vocabularyFileName": "words.txt",
                                                "runtimePerspectiveMatrix": "matrix")"};
};

TEST_F(OcrRecWithBoxPostNode, GivesTextBoxesAndScoreByTypeOnly) {
    TensorVec tensors = tensorsOf({1, 1, 0, 1, 5, 2, 2});
    tensors[0].data.as<float>()[kClasses + 1] = 0.125F; // Only the first step of a character counts.
    ASSERT_EQ(run({tensors, line(), 0.0F}), kSuccess);
    EXPECT_EQ(node.output<std::u16string>("text"), u"aa \u00E9");
    // The first a covers pixels 0 to 8 and the second 12 to 16, so their boundary is the midpoint
    // 10. The outer boxes reach to the ends of the line.
    EXPECT_EQ(node.output<IntThreeDimVec>("boxes"),
              (IntThreeDimVec{band(0, 10), band(10, 16), band(16, 20), band(20, 320)}));
    // The total starts at 1, so 1 + 3 over four characters gives 1.
    EXPECT_EQ(node.output<float>("score"), (1 + 4 * 0.75F) / 4);
    EXPECT_THAT(node.data.getNames(), testing::ElementsAre("boxes", "copy", "score", "text"));
}

TEST_F(OcrRecWithBoxPostNode, PlacesTheBoundaryByTheLinesShapeAndTurn) {
    // The characters cover pixels 8 to 20 and 28 to 40, so the boundary is 24. Padding keeps 4
    // pixels per step; a line of ratio 20 is squeezed to ratio 10, which makes it 8 pixels per
    // step and moves the boundary to 48. A turned line is counted from the right, 320 - 24 = 296,
    // and -1e-6 already counts as turned while 9e-7 does not.
    const struct {
        int width;
        float angle;
        IntThreeDimVec boxes;
    } cases[] = {
        {320, 0, {band(0, 24), band(24, 320)}},     {160, 0, {band(0, 24), band(24, 160)}}, // padded
        {640, 0, {band(0, 48), band(48, 640)}},                                             // squeezed
        {320, 180, {band(296, 320), band(0, 296)}}, {320, -1e-6F, {band(296, 320), band(0, 296)}},
        {320, 9e-7F, {band(0, 24), band(24, 320)}},
    };
    for (const auto& [width, angle, boxes] : cases) {
        ASSERT_EQ(run({tensorsOf({0, 0, 1, 1, 1, 0, 0, 2, 2, 2}), line(width), angle}), kSuccess);
        EXPECT_EQ(node.output<IntThreeDimVec>("boxes"), boxes) << width << " columns at " << angle;
    }
}

TEST_F(OcrRecWithBoxPostNode, GivesNoBoxesForAnEmptyTextAndNeedsOneUnitPerBoxOtherwise) {
    // Class 3 adds two units and class 4 none, so the first text has three units for two boxes and
    // the second has one.
    EXPECT_EQ(run({tensorsOf({1, 3}), line()}), failure());
    EXPECT_EQ(run({tensorsOf({1, 4}), line()}), failure());
    EXPECT_EQ(run({tensorsOf({4, 3}), line()}), failure()); // two units for two boxes, but not one for each
    EXPECT_FALSE(node.holds("text"));

    // A best score of 0 is not enough for a character, so the first case reads as blank and keeps
    // the starting score of 1. Class 4 adds its score but no text, and with an empty text the
    // total 1 + 0.75 + 0.75 is not divided.
    const std::pair<TensorVec, float> cases[] = {{tensorsOf({1, 2}, 0), 1}, {tensorsOf({4, 0, 4}), 2.5F}};
    for (const auto& [tensors, score] : cases) {
        ASSERT_EQ(run({tensors, line()}), kSuccess);
        EXPECT_EQ(node.output<std::u16string>("text"), u"");
        EXPECT_EQ(node.output<IntThreeDimVec>("boxes"), IntThreeDimVec{});
        EXPECT_EQ(node.output<float>("score"), score);
    }
}

TEST_F(OcrRecWithBoxPostNode, NeedsAMatrixThatLeadsBack) {
    // In turn: no matrix, the wrong shape, a singular one, one with NaN, and one whose inverse
    // throws column 320 out to 3.2e11, beyond the range of int.
    const cv::Mat useless[] = {
        cv::Mat(),
        cv::Mat::eye(2, 3, CV_64F),
        cv::Mat::ones(3, 3, CV_64F),
        cv::Mat(cv::Matx33d(1, 0, 0, 0, NAN, 0, 0, 0, 1)),
        cv::Mat(cv::Matx33d(1e-9, 0, 0, 0, 1, 0, 0, 0, 1)),
    };
    for (const cv::Mat& matrix : useless) {
        node.runParams.push("matrix", matrix);
        EXPECT_EQ(run({tensorsOf({1}), line()}), failure("RecPost node map boxes to source image failed!"));
    }
    node.runParams.erase("matrix");
    EXPECT_EQ(run({tensorsOf({1}), line()}), failure());
}

TEST_F(OcrRecWithBoxPostNode, TriesTheVocabularyAgainUntilItLoadsAndAlwaysWantsItsPath) {
    const std::vector<VarValue> inputs{tensorsOf({1}), line()};
    vocabulary = folder / "absent";
    EXPECT_EQ(run(inputs), failure("RecPost node open file failed!"));
    // The closing empty line counts, which makes five lines where four are wanted.
    vocabulary = folder.write("long.txt", "a\nb\nc\nd\n\n");
    EXPECT_EQ(run(inputs), failure("RecPost node m_vocabulary.size() != m_vocabSize!"));
    vocabulary = folder / "words.txt";
    EXPECT_EQ(run(inputs), kSuccess);

    // Once loaded, the node still takes the path but does not open the file.
    vocabulary = folder / "absent";
    EXPECT_EQ(run(inputs), kSuccess);
    EXPECT_EQ(node.run(inputs), failure("RecPost node pop file path failed!"));
}

TEST_F(OcrRecWithBoxPostNode, RefusesInputsAndKeysThatItCannotRead) {
    // The first case spoils image and tensors together, so its message shows that the image is
    // checked first. The angle may be left out but must be a float, hence the integer 180 is
    // refused. Two steps of six classes need 12 floats, one more than given.
    const std::pair<std::vector<VarValue>, const char*> inputCases[] = {
        {{TensorVec{}, cv::Mat()}, "RecPost node pop input perspective failed!"},
        {{TensorVec{}, line()}, "RecPost node pop input infer data failed!"},
        {{tensorsOf({1}), line(), 180}, "RecPost node pop input degree data failed!"},
        {{TensorVec{floatTensor({1, 1, 1, 6}, FloatVec(6))}, line()},
         "OcrRecWithBoxPost node vocab_len != m_vocabSize + 1!"},
        {{TensorVec{floatTensor({1, 2, 6, 1}, FloatVec(11))}, line()},
         "RecPost node tensor data is smaller than its dims!"},
    };
    for (const auto& [inputs, message] : inputCases)
        EXPECT_EQ(run(inputs), failure(message));

    const std::pair<const char*, const char*> keyCases[] = {
        {R"("charNum": 6)", "RecPost Node node init param failed!!"},
        {R"("charNum": 6.5, "maxRatio": "")", "RecPost Node get resize width failed!"},
        {R"("charNum": 6, "maxRatio": "")", "RecPost Node get resize height failed!"},
        {R"("charNum": 6, "maxRatio": 1, "vocabularyFileName": 1)", "RecPost Node get resize height failed!"},
        {R"("charNum": 6, "maxRatio": 1, "runtimePerspectiveMatrix": 1)",
         "RecPost node get resize runtimescale failed!"},
    };
    for (const auto& [params, message] : keyCases)
        EXPECT_EQ(initMessage("OCRRecWithBoxPostNode", params), message);
}

} // namespace
} // namespace lumvara::test
