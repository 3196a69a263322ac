#pragma once

#include <opencv2/core.hpp>

namespace lumvara {

/// `cv::minAreaRect` with its angle below 0, from -90 on, on every version of OpenCV. Since 4.5.1 OpenCV itself gives
/// (0, 90] with the sides swapped, by which level text measures 90 degrees. Always call this one.
cv::RotatedRect minAreaRectOf(cv::InputArray points);

} // namespace lumvara
