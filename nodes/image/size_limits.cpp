#include "nodes/image/size_limits.h"

#include <algorithm>
#include <stdexcept>

namespace lumvara {

void requireWorkableSize(double width, double height, int type) {
    // Filters keep several rows, of wider elements than the image's, and a table entry for every row and column.
    constexpr int kMaxElementsPerSide = 1 << 24;
    const bool workable = width * CV_MAT_CN(type) <= kMaxElementsPerSide && height <= kMaxElementsPerSide
                          && std::max(width, 0.0) * std::max(height, 0.0) * CV_ELEM_SIZE(type) <= INT_MAX;
    if (!workable)
        throw std::length_error("image size is too large!");
}

} // namespace lumvara
