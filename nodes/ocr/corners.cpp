#include "nodes/ocr/corners.h"

#include "nodes/ocr/min_area_rect.h"

#include <algorithm>

namespace lumvara {
namespace {

/// `staysOnTop` is asked about the y of the two left points, then of the two right ones, and so settles ties.
template <class Quad, class Compare>
Quad clockwise(Quad quad, Compare staysOnTop) {
    std::ranges::stable_sort(quad, {}, &Quad::value_type::x);
    if (!staysOnTop(quad[0].y, quad[1].y))
        std::swap(quad[0], quad[1]);
    if (!staysOnTop(quad[2].y, quad[3].y))
        std::swap(quad[2], quad[3]);
    return {quad[0], quad[2], quad[3], quad[1]};
}

} // namespace

Corners orderedCornersOfRect(const cv::RotatedRect& rect) {
    Corners corners;
    rect.points(corners.data());
    return clockwise(corners, std::less());
}

Corners orderedCornersOfPoints(const std::vector<cv::Point>& points) {
    return orderedCornersOfRect(minAreaRectOf(points));
}

std::vector<cv::Point> sortQuadClockwise(std::vector<cv::Point> quad) {
    return clockwise(std::move(quad), std::less_equal());
}

} // namespace lumvara
