#pragma once

#include "framework/buffer.h"

#include <opencv2/core/mat.hpp>

#include <span>

namespace lumvara {

/// The pixels of the images in one new buffer, one image after the other and rows packed, also when an image is a view
/// into a larger one. Null when memory is exhausted.
Buffer packPixels(std::span<const cv::Mat> images);

/// The same into `buffer`, which is renewed for it (`Buffer::renew`): a block that nothing else refers to any more is
/// written again. False, with `buffer` null, when memory is exhausted.
bool packPixels(std::span<const cv::Mat> images, Buffer& buffer);

/// Prepares `kept`, a result that a node keeps from one run to the next, to take the next result in its own pixels:
/// OpenCV writes a result of the same size and type into the block that a matrix holds. Empties it when anything
/// else still refers to its pixels, such as a value in the data stream, under any name, or one that a failed run left
/// behind, so that they never change under their holders.
void dropIfShared(cv::Mat& kept);

} // namespace lumvara
