#include "framework/pixels.h"

namespace lumvara {

Buffer packPixels(std::span<const cv::Mat> images) {
    std::size_t bytes = 0;
    for (const cv::Mat& image : images)
        bytes += image.total() * image.elemSize();
    Buffer buffer = Buffer::allocate(bytes);
    if (!buffer)
        return buffer;

    std::uint8_t* next = buffer.data();
    for (const cv::Mat& image : images) {
        if (image.empty())
            continue;
        image.copyTo(cv::Mat(image.dims, image.size.p, image.type(), next));
        next += image.total() * image.elemSize();
    }
    return buffer;
}

} // namespace lumvara
