// The image in an input record, as a matrix.
#pragma once

#include "framework/var_value.h"

namespace lumvara {

/// The record's first image, without a copy: valid only as long as the record's buffer. Empty when the record holds
/// no 8-bit image.
cv::Mat viewImage(const InputData& record);

/// The same image with packed rows and pixels of its own, leaving the record without its buffer. The buffer itself
/// becomes the matrix's where that cannot be told from a copy. Empty, with the record untouched, when there is no
/// image.
cv::Mat takeImage(InputData& record);

} // namespace lumvara
