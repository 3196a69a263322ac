#include "nodes/ocr/min_area_rect.h"

#include <opencv2/imgproc.hpp>

namespace lumvara {

cv::RotatedRect minAreaRectOf(cv::InputArray points) {
    cv::RotatedRect rect = cv::minAreaRect(points);
    if (rect.angle < -90) // Points on one line give that line's direction, which may be any.
        rect.angle += 180;
    while (rect.angle >= 0) {
        std::swap(rect.size.width, rect.size.height);
        rect.angle -= 90;
    }
    return rect;
}

} // namespace lumvara
