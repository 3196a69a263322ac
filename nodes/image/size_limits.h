// OpenCV computes offsets in `int` and some coordinates in `short`, mostly unchecked. Beyond these limits it would
// leave its buffers rather than throw.
#pragma once

#include <opencv2/core/base.hpp>

#include <climits>

namespace lumvara {

/// The longest side for an operation that does not scale to any image.
inline constexpr int kMaxShortSide = SHRT_MAX;

/// Throws `std::length_error` unless OpenCV can work on an image of that size and type. A side of 0 or less passes:
/// OpenCV has its own answer to that.
void requireWorkableSize(double width, double height, int type);

/// OpenCV finds each pixel of such a border by walking to and fro across the image, which takes ages when the pixel is
/// far away and the image narrow.
inline bool isReflecting(int borderType) {
    const int kind = borderType & ~cv::BORDER_ISOLATED;
    return kind == cv::BORDER_REFLECT || kind == cv::BORDER_REFLECT_101;
}

} // namespace lumvara
