/*
 * Packs images into one buffer by measuring them all first and then copying each behind the last,
 * and decides whether a kept matrix may be written in place.
 */
#include "framework/pixels.h"

namespace lumvara {

Buffer packPixels(std::span<const cv::Mat> images) {
    Buffer buffer;
    packPixels(images, buffer);
    return buffer;
}

bool packPixels(std::span<const cv::Mat> images, Buffer& buffer) {
    std::size_t bytes = 0;
    for (const cv::Mat& image : images)
        bytes += image.total() * image.elemSize();
    if (!buffer.renew(bytes))
        return false;

    std::uint8_t* next = buffer.data();
    for (const cv::Mat& image : images) {
        if (image.empty())
            continue;
        // The temporary header already has the image's size and type, so `copyTo` allocates
        // nothing and writes at `next`.
        image.copyTo(cv::Mat(image.dims, image.size.p, image.type(), next));
        next += image.total() * image.elemSize();
    }
    return true;
}

void dropIfShared(cv::Mat& kept) {
    // Pixels without a count (`u`) are not the matrix's own.
    if (!kept.u || kept.u->refcount > 1)
        kept.release();
}

} // namespace lumvara
