// Greedy decoding of a recognition model's scores, and the place of each character in its text line. The model gives a
// row of class scores for every step along the line; a character is a run of steps with the same best class.
#pragma once

#include "framework/var_value.h"

#include <opencv2/core/types.hpp>

#include <optional>
#include <span>
#include <vector>

namespace lumvara {

/// The class that stands for no character. It separates two equal characters.
inline constexpr int kBlankClass = 0;

/// The best class of one step.
struct StepChoice {
    int classIndex = kBlankClass;
    float score = 0;
};

/// The first class of the largest score; the blank when no score is positive.
StepChoice likeliestOfProbabilities(std::span<const float> row);

/// The first class that a softmax over the row would rank highest.
StepChoice likeliestOfLogits(std::span<const float> row);

/// The choice for each of the `steps` rows of `classes` floats in a tensor; nothing when it does not hold that many.
std::optional<std::vector<StepChoice>> chooseClasses(const VETensor& tensor, int steps, int classes,
                                                     StepChoice (*likeliest)(std::span<const float>));

/// The steps of one character, both included.
struct CharacterRun {
    int start = 0;
    int end = 0;
};

/// One run for every stretch of steps with the same class other than the blank, in order.
std::vector<CharacterRun> splitCharacterRuns(std::span<const StepChoice> steps);

/// The columns of a text line that one step covers. The model reads lines of `maxRatio` times their height: a shorter
/// line is padded and so fills only its share of the steps, a longer one is squeezed.
float stepWidthOf(cv::Size line, int steps, float maxRatio);

/// Cuts a text line into one band per run, halfway between neighbours, and gives four corners for each: clockwise from
/// the top left. `upsideDown` says that the line was turned by 180 degrees before the model read it; the corners are
/// those in the line before that turn.
std::vector<cv::Point2f> characterCorners(std::span<const CharacterRun> runs, cv::Size line, float stepWidth,
                                          bool upsideDown);

/// Maps corners back through the perspective matrix that cut the line out, and gives a box for every four. Nothing when
/// the matrix is not an invertible 3 x 3 one, or a corner has no integer coordinates to go to.
std::optional<IntThreeDimVec> boxesInSource(const std::vector<cv::Point2f>& corners, const cv::Mat& sourceToLine);

} // namespace lumvara
