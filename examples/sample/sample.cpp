/*
 * Builds a small text detector out of pooling and arithmetic, and draws a page of text to try it
 * on. For the page, each line is set as a straight strip, bent and turned into a page-sized ink
 * mask, and the masks are summed and coloured.
 */
#include "examples/sample/sample.h"

#include "tests/support/model_writer.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace lumvara::sample {
namespace {

/// The text in white on black, with room around it. It is drawn large and reduced, for smooth strokes.
cv::Mat typeset(const TextLine& line) {
    constexpr int kOversampling = 4;
    constexpr int kFont = cv::FONT_HERSHEY_DUPLEX;
    const double scale = 0.9 * line.size * kOversampling;
    const int thickness = cvRound(1.5 * line.size * kOversampling);
    const cv::Size text = cv::getTextSize(line.text, kFont, scale, thickness, nullptr);

    // Half a text height is left free at either side. With a text height of 60 the strip is 120
    // tall and the baseline lies at 80, which leaves 40 below it for descenders.
    cv::Mat strip = cv::Mat::zeros(2 * text.height, text.width + text.height, CV_8UC1);
    cv::putText(strip, line.text, {text.height / 2, text.height * 4 / 3}, kFont, scale, 255, thickness, cv::LINE_AA);
    cv::resize(strip, strip, {}, 1.0 / kOversampling, 1.0 / kOversampling, cv::INTER_AREA);
    return strip;
}

} // namespace

std::string demonstrationDetector() {
    test::ModelWriter model;
    const auto image = model.input({1, 960, 960, 3});
    const float third = 1.0F / 3;
    const auto grey = model.conv2d(image, model.constant({1, 1, 1, 3}, {third, third, third}), model.scalar(0));

    // Each window is pooled down and then across, which gives the same for a fraction of the work.
    const auto paper = model.maxPool(model.maxPool(grey, 11, 1), 1, 11);
    // The brightest pixel of the 11 by 11 window stands for the paper, so thin strokes stand out,
    // while the inside of a dark area wider than the window comes to zero.
    const auto ink = model.sub(paper, grey);
    // The window is far wider than tall, so letters and words of a row run together but
    // neighbouring rows stay apart.
    const auto density = model.averagePool(model.averagePool(ink, 5, 1), 1, 41);
    // The probability passes one half at a density of 7/120, about 0.058. No ink gives about
    // 0.001, and a density of 0.1 gives 0.993.
    model.output(model.logistic(model.sub(model.mul(density, model.scalar(120)), model.scalar(7))));
    return model.bytes();
}

std::vector<TextLine> sampleLines() {
    // The straight lines have no descenders. The detector follows those, and the line may then pass for a curve.
    return {
        {.text = "Notes from a crooked book", .centre = {440, 70}, .size = 1.4},
        {.text = "Some lines are as level as a summer sea,", .centre = {440, 150}},
        {.text = "some climb a little to look at the view,", .centre = {440, 238}, .tilt = -5},
        {.text = "and others slide back to the foot of the hill.", .centre = {440, 345}, .tilt = 3.5},
        {.text = "Near the spine a sentence arches its back,", .centre = {440, 432}, .bend = 40},
        {.text = "or sinks like a hammock between two trees.", .centre = {440, 585}, .bend = -40},
        {.text = "Each one is found, cut out and laid flat.", .centre = {440, 660}},
    };
}

cv::Mat inkOf(const TextLine& line) {
    const cv::Mat strip = typeset(line);
    const cv::Point2d middle(strip.cols / 2.0, strip.rows / 2.0);
    // Unit vector in the reading direction. Since y grows downwards, a positive angle turns
    // clockwise.
    const cv::Point2d along(std::cos(line.tilt * CV_PI / 180), std::sin(line.tilt * CV_PI / 180));

    // For each page pixel, the place in the strip to read it from. Working backwards from the page
    // leaves no holes in the warped text.
    cv::Mat_<cv::Point2f> positions(kPageSize);
    for (int y = 0; y < positions.rows; ++y) {
        for (int x = 0; x < positions.cols; ++x) {
            const cv::Point2d offset = cv::Point2d(x, y) - line.centre;
            const double run = along.dot(offset);
            // A parabola that is zero in the middle and reaches the full bend at the strip's ends:
            // a bend of 40 gives 10 halfway out. Subtracting it below makes a page pixel 40 lower
            // at the end read the strip's middle row.
            const double sag = line.bend * (run / middle.x) * (run / middle.x);
            positions(y, x) = middle + cv::Point2d(run, along.cross(offset) - sag);
        }
    }
    cv::Mat ink;
    // Positions outside the strip read as 0, the default border, so the rest of the page gets no
    // ink.
    cv::remap(strip, ink, positions, cv::noArray(), cv::INTER_CUBIC);
    return ink;
}

cv::Mat drawPage(const std::vector<TextLine>& lines) {
    const cv::Vec3d paperColour(253, 250, 242);
    const cv::Vec3d inkColour(30, 34, 48);

    cv::Mat_<uchar> ink(kPageSize, 0);
    // OpenCV's addition saturates, so overlapping lines stop at 255 instead of wrapping.
    for (const TextLine& line : lines)
        ink += inkOf(line);

    cv::Mat_<cv::Vec3b> page(kPageSize);
    for (int x = 0; x < page.cols; ++x) {
        // The light is 0.86 at the left edge and about 0.95 at column 110.
        const double light = 1 - 0.14 * std::exp(-x / 110.0); // the shadow of a book's spine
        for (int y = 0; y < page.rows; ++y)
            page(y, x) = light * (paperColour + (inkColour - paperColour) * (ink(y, x) / 255.0));
    }
    return page;
}

} // namespace lumvara::sample
