// Picture files and a little drawing. Nothing here has to do with lumvara.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Colour = std::array<std::uint8_t, 3>;

struct Point {
    int x;
    int y;
};

/// RGB, with the rows packed.
struct Picture {
    Picture(int columns, int rows, Colour colour = {})
        : width(columns), height(rows), pixels(static_cast<std::size_t>(columns) * rows, colour) {}

    int width;
    int height;
    std::vector<Colour> pixels;
};

/// Reads PNG, JPEG, BMP and a few more. Both throw on failure.
Picture loadPicture(const std::string& path);
void savePng(const Picture& picture, const std::string& path);

/// These two leave out what falls outside the canvas. A stroke has round ends, so one of no length is a dot.
void paste(Picture& canvas, const Picture& picture, Point topLeft);
void stroke(Picture& canvas, Point from, Point to, double radius, Colour colour);
