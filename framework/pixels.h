#pragma once

#include "framework/buffer.h"

#include <opencv2/core/mat.hpp>

#include <span>

namespace lumvara {

/// The pixels of the images in one new buffer, one image after the other and rows packed, also when an image is a view
/// into a larger one. Null when memory is exhausted.
Buffer packPixels(std::span<const cv::Mat> images);

} // namespace lumvara
