#include "nodes/ocr/recognition.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumvara {
namespace {

/// The blank when no score exceeds `floor`.
StepChoice firstLargest(std::span<const float> row, float floor) {
    StepChoice best{kBlankClass, floor};
    for (int i = 0; i < std::ssize(row); ++i) {
        if (row[i] > best.score) [[unlikely]]
            best = {i, row[i]};
    }
    return best;
}

bool fitInIntegers(const std::vector<cv::Point2f>& points) {
    constexpr float kLimit = 0x1p31F;
    return std::ranges::all_of(points, [](cv::Point2f p) { return std::abs(p.x) < kLimit && std::abs(p.y) < kLimit; });
}

} // namespace

StepChoice likeliestOfProbabilities(std::span<const float> row) {
    return firstLargest(row, 0);
}

StepChoice likeliestOfLogits(std::span<const float> row) {
    // The softmax keeps the order of the scores, so thousands of exponentials per step can be spared. Its rounding only
    // makes ties of the scores that lie within a hair of the largest.
    constexpr float kHair = 1e-6F;
    const StepChoice best = firstLargest(row, -std::numeric_limits<float>::infinity());
    for (int i = 0; i < best.classIndex; ++i) {
        const float difference = row[i] - best.score;
        if (difference > -kHair && std::exp(difference) == 1)
            return {i, row[i]};
    }
    return best;
}

std::optional<std::vector<StepChoice>> chooseClasses(const VETensor& tensor, int steps, int classes,
                                                     StepChoice (*likeliest)(std::span<const float>)) {
    const auto scores = tensor.data.as<const float>();
    if (!tensor.data || std::ssize(scores) < std::int64_t{steps} * classes)
        return std::nullopt;
    std::vector<StepChoice> choices(std::max(steps, 0));
    for (std::size_t step = 0; step < choices.size(); ++step)
        choices[step] = likeliest(scores.subspan(step * classes, classes));
    return choices;
}

std::vector<CharacterRun> splitCharacterRuns(std::span<const StepChoice> steps) {
    std::vector<CharacterRun> runs;
    for (int step = 0; step < std::ssize(steps); ++step) {
        if (steps[step].classIndex == kBlankClass)
            continue;
        if (step > 0 && steps[step].classIndex == steps[step - 1].classIndex)
            runs.back().end = step;
        else
            runs.push_back({step, step});
    }
    return runs;
}

float stepWidthOf(cv::Size line, int steps, float maxRatio) {
    const cv::Size2f size = line;
    const float ratio = size.width / size.height;
    const float share = ratio < maxRatio ? ratio / maxRatio : 1;
    return size.width / (share * static_cast<float>(steps));
}

std::vector<cv::Point2f> characterCorners(std::span<const CharacterRun> runs, cv::Size line, float stepWidth,
                                          bool upsideDown) {
    const cv::Size2f size = line;
    const auto boundary = [&](std::size_t index) {
        if (index == 0)
            return 0.0F;
        if (index == runs.size())
            return size.width;
        const double middle = (static_cast<double>(runs[index - 1].end) + runs[index].start) / 2;
        return static_cast<float>((middle + 0.5) * stepWidth);
    };

    std::vector<cv::Point2f> corners;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const float left = upsideDown ? size.width - boundary(index + 1) : boundary(index);
        const float right = upsideDown ? size.width - boundary(index) : boundary(index + 1);
        corners.insert(corners.end(), {{left, 0}, {right, 0}, {right, size.height}, {left, size.height}});
    }
    return corners;
}

std::optional<IntThreeDimVec> boxesInSource(const std::vector<cv::Point2f>& corners, const cv::Mat& sourceToLine) {
    // OpenCV maps whatever is not finite to the origin, so neither the matrix nor the corners may be.
    cv::Mat lineToSource;
    if (sourceToLine.rows != 3 || sourceToLine.cols != 3 || cv::invert(sourceToLine, lineToSource, cv::DECOMP_LU) == 0
        || !cv::checkRange(lineToSource) || !fitInIntegers(corners))
        return std::nullopt;
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(corners, mapped, lineToSource);
    if (!fitInIntegers(mapped))
        return std::nullopt;

    IntThreeDimVec boxes(mapped.size() / 4);
    for (std::size_t i = 0; i < mapped.size(); ++i)
        boxes[i / 4].push_back({static_cast<int>(mapped[i].x), static_cast<int>(mapped[i].y)});
    return boxes;
}

} // namespace lumvara
