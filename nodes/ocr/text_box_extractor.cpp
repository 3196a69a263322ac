#include "nodes/ocr/text_box_extractor.h"

#include "framework/memory.h"
#include "nodes/ocr/corners.h"
#include "nodes/ocr/min_area_rect.h"

#include <clipper.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>

namespace lumvara {
namespace {

using Points = std::vector<cv::Point>;

/// OpenCV's own conversion would round.
Points truncated(const Corners& corners) {
    Points points;
    for (const cv::Point2f& corner : corners)
        points.emplace_back(static_cast<int>(corner.x), static_cast<int>(corner.y));
    return points;
}

float longSide(const cv::RotatedRect& rect) {
    return std::max(rect.size.width, rect.size.height);
}

struct RectCorners {
    int width;
    int height;
    Points corners;
};

RectCorners minAreaRectCorners(const Points& points) {
    const cv::RotatedRect rect = minAreaRectOf(points);
    Corners corners;
    rect.points(corners.data());
    return {static_cast<int>(rect.size.width), static_cast<int>(rect.size.height),
            sortQuadClockwise(truncated(corners))};
}

/// A mask that covers `bounds` and is 255 inside the polygon.
cv::Mat filledMask(Points polygon, const cv::Rect& bounds) {
    for (cv::Point& point : polygon)
        point -= bounds.tl();
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8UC1);
    cv::fillPoly(mask, polygon, 255);
    return mask;
}

// Scores

float meanInside(const Points& polygon, cv::Point first, cv::Point last, const cv::Mat& map) {
    const auto intoMap = [&](cv::Point point) {
        return cv::Point(std::clamp(point.x, 0, map.cols - 1), std::clamp(point.y, 0, map.rows - 1));
    };
    const cv::Rect bounds(intoMap(first), intoMap(last) + cv::Point(1, 1));
    return static_cast<float>(cv::mean(map(bounds), filledMask(polygon, bounds))[0]);
}

float polygonMeanScore(const Points& contour, const cv::Mat& map) {
    const cv::Rect bounds = cv::boundingRect(contour);
    return meanInside(contour, bounds.tl(), bounds.br() - cv::Point(1, 1), map);
}

float quadMeanScore(const Corners& corners, const cv::Mat& map) {
    const auto [left, right] = std::ranges::minmax(corners, {}, &cv::Point2f::x);
    const auto [top, bottom] = std::ranges::minmax(corners, {}, &cv::Point2f::y);
    return meanInside(truncated(corners), {cvFloor(left.x), cvFloor(top.y)}, {cvCeil(right.x), cvCeil(bottom.y)}, map);
}

// Growing a region back to the size of its text

float unclipDistance(float area, float perimeter, float unclipRatio) {
    // Time and memory grow with the distance, without bound. No ratio up to 12 reaches this limit, whatever the shape.
    const float limit = std::max(perimeter, 1024.0F);
    const float distance = area * unclipRatio / perimeter;
    if (!(std::abs(distance) <= limit))
        throw std::invalid_argument("unclipRatio is out of range");
    return distance;
}

ClipperLib::Path contourToPath(const Points& contour) {
    ClipperLib::Path path;
    path.reserve(contour.size());
    for (const cv::Point& point : contour)
        path.emplace_back(point.x, point.y);
    return path;
}

ClipperLib::Paths offsetPolygon(const Points& polygon, float distance) {
    constexpr double kMiterLimit = 2.0;
    constexpr double kArcTolerance = 0.25;
    ClipperLib::ClipperOffset offset(kMiterLimit, kArcTolerance);
    offset.AddPath(contourToPath(polygon), ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offset.Execute(solution, distance);
    return solution;
}

/// Empty when nothing is left of the contour, as of one without area.
Points unclipPolygon(const Points& contour, float unclipRatio) {
    const float distance = unclipDistance(static_cast<float>(cv::contourArea(contour)),
                                          static_cast<float>(cv::arcLength(contour, true)), unclipRatio);
    const ClipperLib::Paths paths = offsetPolygon(contour, distance);
    Points expanded;
    if (!paths.empty()) {
        for (const ClipperLib::IntPoint& point : paths.front())
            expanded.emplace_back(static_cast<int>(point.X), static_cast<int>(point.Y));
    }
    return expanded;
}

/// A rectangle of 1 x 1 when nothing is left of the box.
cv::RotatedRect unclipBox(const Corners& corners, float unclipRatio) {
    float twiceArea = 0;
    float perimeter = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const cv::Point2f& from = corners[i];
        const cv::Point2f& to = corners[(i + 1) % corners.size()];
        twiceArea += from.x * to.y - from.y * to.x;
        perimeter += std::sqrt((to - from).dot(to - from));
    }
    const float distance = unclipDistance(std::abs(twiceArea) / 2, perimeter, unclipRatio);

    std::vector<cv::Point2f> expanded;
    for (const ClipperLib::Path& path : offsetPolygon(truncated(corners), distance)) {
        for (const ClipperLib::IntPoint& point : path)
            expanded.emplace_back(static_cast<float>(point.X), static_cast<float>(point.Y));
    }
    return expanded.empty() ? cv::RotatedRect({0, 0}, {1, 1}, 0) : minAreaRectOf(expanded);
}

// Curved lines

/// A wide contour that leaves much of its rectangle empty.
bool looksCurved(const Points& contour, const cv::RotatedRect& rect, int controlPointCount) {
    const auto area = static_cast<float>(cv::contourArea(contour));
    const float deviation = std::abs(area - rect.size.area());
    const cv::Rect bounds = cv::boundingRect(contour);
    return deviation > 0.4 * area && bounds.width > bounds.height && bounds.width > controlPointCount;
}

/// The rows of the first run of set pixels in a column. A run that reaches the bottom ends one row past it.
std::optional<std::pair<int, int>> firstRun(const cv::Mat& mask, int column) {
    int top = 0;
    while (top < mask.rows && mask.at<uchar>(top, column) == 0)
        ++top;
    if (top == mask.rows)
        return std::nullopt;
    int end = top;
    while (end < mask.rows && mask.at<uchar>(end, column) != 0)
        ++end;
    return std::pair(top, end == mask.rows ? end : end - 1);
}

/// Each holds a top edge and then a bottom edge, both from left to right.
struct Curve {
    Points band;
    Points control;
};

/// Takes `n` points on each long edge of an outline: its ends from the rectangles around its first and last fifth, the
/// others from evenly spaced columns. Throws for an outline that is no line.
Curve curveControlPoints(const Points& outline, const cv::Rect& bounds, int n) {
    const int step = bounds.width / (n - 1);
    Points left, right;
    for (const cv::Point& point : outline) {
        const cv::Point local = point - bounds.tl();
        if (local.x < n / 5 * step)
            left.push_back(local);
        if (local.x > (n - n / 5) * step)
            right.push_back(local);
    }
    if (left.empty() || right.empty())
        throw std::runtime_error("invalid boxes");
    const Points leftEnd = truncated(orderedCornersOfPoints(left));
    const Points rightEnd = truncated(orderedCornersOfPoints(right));

    const auto count = static_cast<std::size_t>(n);
    Curve curve{Points(2 * count), Points(2 * count)};
    const auto setPair = [&](Points& edges, int k, cv::Point top, cv::Point bottom) {
        edges[k] = top + bounds.tl();
        edges[count + k] = bottom + bounds.tl();
    };

    const cv::Mat mask = filledMask(outline, bounds);
    int heightSum = 0;
    setPair(curve.control, 0, leftEnd[0], leftEnd[3]);
    for (int k = 1; k < n - 1; ++k) {
        const auto run = firstRun(mask, k * step);
        if (!run)
            throw std::runtime_error("output points num not the same as controlPoints");
        const auto [top, bottom] = *run;
        setPair(curve.control, k, {k * step, top}, {k * step, bottom});
        heightSum += bottom - top;
    }
    setPair(curve.control, n - 1, rightEnd[1], rightEnd[2]);

    const int height = heightSum / (n - 2);
    const int middle = bounds.height / 2;
    const auto bandTop = static_cast<int>(middle - 0.5 * height);
    for (int k = 0; k < n; ++k)
        setPair(curve.band, k, {k * step, bandTop}, {k * step, bandTop + height});
    return curve;
}

/// None when the contour is better taken as a quadrilateral.
std::optional<Curve> traceCurve(const Points& contour, const TextBoxParams& params) {
    const Points expanded = unclipPolygon(contour, params.unclipRatio);
    if (expanded.empty())
        return std::nullopt;
    try {
        return curveControlPoints(expanded, cv::boundingRect(expanded), params.controlPointCount);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

// From a contour to a region

/// A coordinate may land on the map's far edge, one past its last pixel.
template <class PointList>
Points toMapPixels(const PointList& points, cv::Size2f bitmap, cv::Size2f map) {
    const auto scaled = [](float value, float from, float to) {
        return static_cast<int>(std::clamp(std::round(value / from * to), 0.0F, to));
    };
    Points mapped;
    mapped.reserve(points.size());
    for (const cv::Point2f point : points)
        mapped.emplace_back(scaled(point.x, bitmap.width, map.width), scaled(point.y, bitmap.height, map.height));
    return mapped;
}

std::optional<TextBoxInfo> polygonBox(const Points& contour, const Curve& curve, const cv::Mat& map, cv::Size bitmap,
                                      const TextBoxParams& params) {
    TextBoxInfo box;
    box.score = polygonMeanScore(contour, map);
    if (box.score < params.scoreThresh)
        return std::nullopt;

    box.isPolygon = true;
    box.points = toMapPixels(curve.control, bitmap, map.size());
    box.targetPoints = toMapPixels(curve.band, bitmap, map.size());
    box.corners = minAreaRectCorners(box.points).corners;
    RectCorners band = minAreaRectCorners(box.targetPoints);
    box.targetCorners = std::move(band.corners);
    box.rectSide1 = band.width;
    box.rectSide2 = band.height;
    return box;
}

std::optional<TextBoxInfo> quadBox(const Points& contour, const cv::RotatedRect& rect, const cv::Mat& map,
                                   cv::Size bitmap, const TextBoxParams& params) {
    if (longSide(rect) < static_cast<float>(params.minSize))
        return std::nullopt;

    TextBoxInfo box;
    const Corners corners = orderedCornersOfRect(rect);
    box.score = params.usePoly ? polygonMeanScore(contour, map) : quadMeanScore(corners, map);
    if (box.score < params.scoreThresh)
        return std::nullopt;

    const cv::RotatedRect expanded = unclipBox(corners, params.unclipRatio);
    if (longSide(expanded) < 1.001 || longSide(expanded) < params.minSize + 2.0)
        return std::nullopt;

    box.points = toMapPixels(orderedCornersOfRect(expanded), bitmap, map.size());
    box.corners = box.points;
    const cv::Size2f sides = minAreaRectOf(box.points).size;
    box.rectSide1 = static_cast<int>(sides.height);
    box.rectSide2 = static_cast<int>(sides.width);
    return box;
}

cv::Mat binarise(const cv::Mat& map, float boxThresh) try {
    const NewHandlerGuard guard;
    cv::Mat bitmap;
    map.convertTo(bitmap, CV_8U, 255);
    cv::threshold(bitmap, bitmap, boxThresh * 255.0, 255, cv::THRESH_BINARY);
    return bitmap;
} catch (const cv::Exception& error) {
    throw std::runtime_error(std::string("OpenCV exception caught: ") + error.what());
}

/// Divides by whole numbers only: callers bring the map to the source's size first, give or take a pixel, and rely on
/// that difference moving nothing.
void toSourcePixels(Points& points, cv::Size2f ratio, cv::Size source) {
    const int xDivisor = std::max(static_cast<int>(std::round(ratio.width)), 1);
    const int yDivisor = std::max(static_cast<int>(std::round(ratio.height)), 1);
    for (cv::Point& point : points) {
        point.x = std::clamp(point.x / xDivisor, 0, source.width - 1);
        point.y = std::clamp(point.y / yDivisor, 0, source.height - 1);
    }
}

} // namespace

std::vector<TextBoxInfo> TextBoxExtractor::detectBoxes(const cv::Mat& map, cv::Size source,
                                                       const TextBoxParams& params) {
    const cv::Size2f ratio(static_cast<float>(map.cols) / static_cast<float>(source.width),
                           static_cast<float>(map.rows) / static_cast<float>(source.height));
    return filterAndMapBoxes(boxesFromBitmap(map, binarise(map, params.boxThresh), params), ratio, source, params);
}

std::vector<TextBoxInfo> TextBoxExtractor::boxesFromBitmap(const cv::Mat& map, const cv::Mat& bitmap,
                                                           const TextBoxParams& params) {
    if (map.empty() || bitmap.empty())
        throw std::invalid_argument("the map or the bitmap is empty");
    if (bitmap.type() != CV_8UC1) // OpenCV refuses these too, but leaks on the way for signed bytes.
        throw std::invalid_argument("the bitmap is not an 8-bit image of one channel");

    std::vector<Points> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    if (params.maxCandidates >= 0 && std::ssize(contours) > params.maxCandidates)
        contours.resize(params.maxCandidates);

    std::vector<TextBoxInfo> boxes;
    for (const Points& contour : contours) {
        if (contour.size() < 3)
            continue;
        const cv::RotatedRect rect = minAreaRectOf(contour);
        std::optional<Curve> curve;
        if (params.usePoly && looksCurved(contour, rect, params.controlPointCount))
            curve = traceCurve(contour, params);
        std::optional<TextBoxInfo> box = curve ? polygonBox(contour, *curve, map, bitmap.size(), params)
                                               : quadBox(contour, rect, map, bitmap.size(), params);
        if (box)
            boxes.push_back(std::move(*box));
    }
    return boxes;
}

std::vector<TextBoxInfo> TextBoxExtractor::filterAndMapBoxes(std::vector<TextBoxInfo> boxes, cv::Size2f ratio,
                                                             cv::Size source, const TextBoxParams& params) {
    for (TextBoxInfo& box : boxes) {
        if (box.isPolygon) {
            std::ranges::reverse(std::span(box.points).last(params.controlPointCount));
            std::ranges::reverse(std::span(box.targetPoints).last(params.controlPointCount));
            toSourcePixels(box.targetPoints, ratio, source);
        } else {
            box.points = sortQuadClockwise(std::move(box.points));
        }
        toSourcePixels(box.points, ratio, source);
    }

    const auto isNarrow = [&](cv::Point side) { return std::trunc(cv::norm(side)) <= params.narrowSize; };
    std::erase_if(boxes, [&](const TextBoxInfo& box) {
        return !box.isPolygon && (isNarrow(box.points[1] - box.points[0]) || isNarrow(box.points[3] - box.points[0]));
    });
    return boxes;
}

} // namespace lumvara
