/*
 * Reads and writes picture files and draws on pictures, all as rows of three-byte pixels without
 * gaps. Pasting and stroking both work out pixel positions and pass them to one blending step,
 * which drops those off the canvas.
 */
#include "picture.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

void blend(Picture& canvas, int x, int y, Colour colour, double opacity) {
    if (x < 0 || x >= canvas.width || y < 0 || y >= canvas.height)
        return;
    // Opacity must lie between 0 and 1, or the cast could wrap. At 0.25, a channel of 200 blended
    // towards 0 becomes 150.
    Colour& pixel = canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x];
    for (std::size_t c = 0; c < pixel.size(); ++c)
        pixel[c] = static_cast<std::uint8_t>(std::lround(std::lerp(pixel[c], colour[c], opacity)));
}

} // namespace

Picture loadPicture(const std::string& path) {
    int width = 0, height = 0;
    // Asking for STBI_rgb gives three channels whatever the file holds, which the size of the copy
    // below relies on.
    const std::unique_ptr<stbi_uc, void (*)(void*)> bytes(stbi_load(path.c_str(), &width, &height, nullptr, STBI_rgb),
                                                          stbi_image_free);
    if (!bytes)
        throw std::runtime_error("cannot read the picture " + path + " (" + stbi_failure_reason() + ")");
    Picture picture(width, height);
    std::memcpy(picture.pixels.data(), bytes.get(), picture.pixels.size() * sizeof(Colour));
    return picture;
}

void savePng(const Picture& picture, const std::string& path) {
    if (!stbi_write_png(path.c_str(), picture.width, picture.height, STBI_rgb, picture.pixels.data(), 0))
        throw std::runtime_error("cannot write the picture " + path);
}

void paste(Picture& canvas, const Picture& picture, Point topLeft) {
    auto pixel = picture.pixels.begin();
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x)
            blend(canvas, topLeft.x + x, topLeft.y + y, *pixel++, 1);
    }
}

void stroke(Picture& canvas, Point from, Point to, double radius, Colour colour) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const int reach = static_cast<int>(radius) + 1;
    for (int y = std::min(from.y, to.y) - reach; y <= std::max(from.y, to.y) + reach; ++y) {
        for (int x = std::min(from.x, to.x) - reach; x <= std::max(from.x, to.x) + reach; ++x) {
            // How far along the stroke the pixel lies: from (0,0) to (10,0), the pixel (5,2) gives
            // 50/100 = 0.5. The divisor of at least 1 avoids 0/0 when both ends coincide.
            const double along = ((x - from.x) * dx + (y - from.y) * dy) / std::max(dx * dx + dy * dy, 1.0);
            const double nearest = std::clamp(along, 0.0, 1.0);
            const double distance = std::hypot(x - from.x - nearest * dx, y - from.y - nearest * dy);
            // The edge fades over one pixel: with radius 2, a distance of 1.5 is fully covered, 2
            // half and 2.5 not at all.
            if (distance < radius + 0.5)
                blend(canvas, x, y, colour, std::min(radius + 0.5 - distance, 1.0));
        }
    }
}
