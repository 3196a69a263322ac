#include "nodes/ocr/min_area_rect.h"

#include <opencv2/imgproc.hpp>

namespace lumvara {

cv::RotatedRect minAreaRectOf(cv::InputArray points) {
    cv::RotatedRect rect = cv::minAreaRect(points);
    while (rect.angle >= 0) {
        std::swap(rect.size.width, rect.size.height);
        rect.angle -= 90;
    }
    return rect;
}

} // namespace lumvara
