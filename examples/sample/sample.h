// A detector and a page to try it on, both made from nothing, so that the example needs no download.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace lumvara::sample {

/// The name by which the example's graphs ask for their model.
inline constexpr const char* kDetectorFile = "text_detector.tflite";

/// The file of a demonstration model. It has fixed weights and was never trained: it marks rows of thin strokes that
/// are darker than their surroundings. That finds the lines of a printed page about 960 pixels wide, and little else.
/// Input: 1 x height x width x 3 floats from 0 to 1. Output: 1 x height x width x 1 probabilities.
std::string demonstrationDetector();

struct TextLine {
    std::string text;
    cv::Point2d centre;
    double tilt = 0; ///< Degrees, clockwise.
    double bend = 0; ///< Pixels by which the ends hang below the middle.
    double size = 1;
};

inline const cv::Size kPageSize(880, 720);

/// Level, tilted and curved lines, from the top of the page down.
std::vector<TextLine> sampleLines();

/// How much of each pixel of the page the line covers, from 0 to 255.
cv::Mat inkOf(const TextLine& line);

/// The lines on unevenly lit paper, in RGB.
cv::Mat drawPage(const std::vector<TextLine>& lines);

} // namespace lumvara::sample
