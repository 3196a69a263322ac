// Cuts one text line out of an image, and lays it level for a recognition model.
#include "framework/node_registry.h"
#include "nodes/ocr/corners.h"
#include "nodes/ocr/int_lists.h"
#include "nodes/ocr/mls_image_warper.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <span>
#include <stdexcept>

namespace lumvara {
namespace {

constexpr int kQuadPoints = 4;

/// A curved line is followed in this many steps, and so its outline has at least `kCurvePoints`.
constexpr int kCurveSteps = 10;
constexpr int kCurvePoints = 2 * (kCurveSteps + 1);

constexpr const char* kOutside = "the outline lies outside the image";
constexpr const char* kFlat = "the outline has no width or no height";

/// From the smallest coordinates to the largest, with no pixel added. Throws when a point lies beyond the image's
/// sides, or more than `overhang` rows above or below it.
cv::Rect boundsIn(const cv::Mat& image, std::span<const cv::Point> points, int overhang = 0) {
    const auto [left, right] = std::ranges::minmax(points, {}, &cv::Point::x);
    const auto [top, bottom] = std::ranges::minmax(points, {}, &cv::Point::y);
    if (left.x < 0 || right.x > image.cols || top.y < -overhang || bottom.y > image.rows + overhang)
        throw std::invalid_argument(kOutside);
    return {cv::Point(left.x, top.y), cv::Point(right.x, bottom.y)};
}

/// Rectifies the quadrilateral of the first four points. A tall one is vertical writing, and is turned on its side.
cv::Mat cropQuadImage(const cv::Mat& image, const std::vector<cv::Point>& points) {
    const auto quad = std::span(points).first<kQuadPoints>();
    const cv::Rect bounds = boundsIn(image, quad);
    Corners from;
    for (std::size_t i = 0; i < quad.size(); ++i) {
        // No perspective makes a rectangle of three corners on a line, but OpenCV would answer with some image.
        if ((quad[(i + 1) % kQuadPoints] - quad[i]).cross(quad[(i + 2) % kQuadPoints] - quad[i]) == 0)
            throw std::invalid_argument(kFlat);
        from[i] = quad[i] - bounds.tl();
    }

    const cv::Size size(static_cast<int>(cv::norm(quad[1] - quad[0])), static_cast<int>(cv::norm(quad[3] - quad[0])));
    const cv::Size2f far = size;
    const Corners to{{{0, 0}, {far.width, 0}, {far.width, far.height}, {0, far.height}}};
    cv::Mat line;
    cv::warpPerspective(image(bounds), line, cv::getPerspectiveTransform(from.data(), to.data()), size);
    if (line.rows < 1.5 * line.cols)
        return line;
    cv::Mat turned;
    cv::rotate(line, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    return turned;
}

Corners orderedMinAreaCorners(const std::vector<cv::Point>& points) {
    return points.empty() ? Corners{} : orderedCornersOfPoints(points);
}

/// A curved line's course through its band.
struct Course {
    std::vector<cv::Point2f> controlPoints; ///< Pairs of a top and a bottom point, from left to right.
    int meanHeight = 0;
};

/// Takes the ends from the rectangles around the outline's first and last fifth, and the rest from evenly spaced
/// columns. Their bottom points go two rows lower, but not below `maxBottom`.
Course traceOutline(const std::vector<cv::Point>& outline, cv::Size band, int maxBottom) {
    const int step = band.width / kCurveSteps;
    std::vector<cv::Point> left, right;
    for (const cv::Point& point : outline) {
        if (point.x < 2 * step)
            left.push_back(point);
        else if (point.x > (kCurveSteps - 2) * step)
            right.push_back(point);
    }
    const Corners leftEnd = orderedMinAreaCorners(left);
    const Corners rightEnd = orderedMinAreaCorners(right);

    cv::Mat mask = cv::Mat::zeros(band, CV_8UC1);
    cv::drawContours(mask, std::vector<std::vector<cv::Point>>{outline}, -1, 255, cv::FILLED);

    std::vector<cv::Point2f> points{leftEnd[0], leftEnd[3]};
    int heightSum = 0;
    for (int k = 1; k < kCurveSteps; ++k) {
        const int x = k * step;
        int first = 0;
        int last = mask.rows - 1;
        while (first < mask.rows && mask.at<uchar>(first, x) == 0)
            ++first;
        while (last > 0 && mask.at<uchar>(last, x) == 0)
            --last;
        const int top = first < mask.rows ? first : 0;
        const int bottom = last > 0 ? std::min(last + 2, maxBottom) : 0;
        points.insert(points.end(), {cv::Point(x, top), cv::Point(x, bottom)});
        heightSum += bottom - top;
    }
    points.insert(points.end(), {rightEnd[1], rightEnd[2]});
    return {std::move(points), heightSum / (kCurveSteps - 1)};
}

/// Warps the line onto a level strip of its mean height, and cuts that out with a fifth of the height as margin.
cv::Mat cropCurvedImage(const cv::Mat& image, std::vector<cv::Point> outline) {
    if (image.type() != CV_8UC1 && image.type() != CV_8UC3)
        throw std::invalid_argument("a curved line needs an 8-bit image of one or three channels");

    // The band is cut to the image's rows, so some overhang does no harm. The bound keeps the arithmetic in range.
    const cv::Rect bounds = boundsIn(image, outline, image.rows);
    const cv::Range rows(std::max(bounds.y - 2, 0), std::min(bounds.br().y + 2, image.rows));
    if (rows.end <= rows.start)
        throw std::invalid_argument(kOutside);
    if (bounds.width == 0)
        throw std::invalid_argument(kFlat);
    const cv::Mat band = image(rows, cv::Range(bounds.x, bounds.br().x));
    for (cv::Point& point : outline)
        point -= cv::Point(bounds.x, rows.start);

    Course course = traceOutline(outline, band.size(), image.rows);
    const auto step = static_cast<float>(band.cols / double{kCurveSteps});
    const auto top = static_cast<float>(band.rows * 0.5 - course.meanHeight * 0.5);
    const float bottom = top + static_cast<float>(course.meanHeight);
    std::vector<cv::Point2f> targets;
    for (int k = 0; k <= kCurveSteps; ++k)
        targets.insert(targets.end(), {{static_cast<float>(k) * step, top}, {static_cast<float>(k) * step, bottom}});

    const double margin = course.meanHeight / 5.0;
    const cv::Rect strip(cv::Point(0, std::max(static_cast<int>(top - margin), 0)),
                         cv::Point(std::min(static_cast<int>(targets.back().x + margin), band.cols),
                                   std::min(static_cast<int>(bottom + margin), band.rows)));
    if (strip.empty())
        throw std::invalid_argument(kFlat);
    return MlsImageWarper(band, std::move(course.controlPoints), std::move(targets)).warp()(strip);
}

/// Cuts out the text line that an outline encloses, and straightens it.
/// Inputs: an image (popped), a record with the outline's points (kept). Output: the line's image.
class OcrRecognizePreNode final : public Node {
public:
    NodeType getNodeType() const override { return NodeType_OcrRecognizePre; }
    int forwrad(DataStream* data) override;
};

int OcrRecognizePreNode::forwrad(DataStream* data) try {
    if (inputNames.size() < 2)
        return fail("OcrRecognizePre node inputNames size < 2!");
    cv::Mat image;
    const InputData* record = data->popMat(inputNames[0], image) ? data->find<InputData>(inputNames[1]) : nullptr;
    if (!record)
        return fail("OcrRecognizePre node pop input mat failed!"); // also for the record, which stays

    const std::vector<cv::Point> points = parsePoints(*record);
    if (points.empty())
        return fail("OcrRecognizePre node points is empty!");
    if (points.size() < kQuadPoints)
        return fail("OcrRecognizePre node points size < 4!");
    return publish(*data, points.size() < kCurvePoints ? cropQuadImage(image, points) : cropCurvedImage(image, points));
} catch (...) {
    return failWithCurrentException("OcrRecognizePre node has exception: %s");
}

const FactoryItem_Node<OcrRecognizePreNode> recognizePreFactory(NodeType_OcrRecognizePre);

} // namespace
} // namespace lumvara
