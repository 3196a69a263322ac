// The corners of a quadrilateral in the one order that the text nodes use: top-left, top-right, bottom-right,
// bottom-left, with y running down. The two corners with the smallest x count as the left ones.
#pragma once

#include <opencv2/core/types.hpp>

#include <array>
#include <vector>

namespace lumvara {

using Corners = std::array<cv::Point2f, 4>;

Corners orderedCornersOfRect(const cv::RotatedRect& rect);

/// Those of the smallest rectangle, at any angle, around the points.
Corners orderedCornersOfPoints(const std::vector<cv::Point>& points);

/// Puts four points into that order.
std::vector<cv::Point> sortQuadClockwise(std::vector<cv::Point> quad);

} // namespace lumvara
