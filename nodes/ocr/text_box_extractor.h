// From the probability map of a text-detection model to the outlines of text regions.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace lumvara {

/// One text region: a quadrilateral, or for a curved line a polygon together with the straight band that it maps to.
struct TextBoxInfo {
    std::vector<cv::Point> points;        ///< Four corners, or a polygon's top edge and then its bottom edge.
    std::vector<cv::Point> targetPoints;  ///< For each point of a polygon, its place on the band.
    std::vector<cv::Point> corners;       ///< Of the rectangle around `points`, always in pixels of the map.
    std::vector<cv::Point> targetCorners; ///< Of the rectangle around `targetPoints`, likewise.
    bool isPolygon = false;
    int rectSide1 = -1; ///< The two sides of the band's rectangle, or of the quadrilateral's.
    int rectSide2 = -1;
    float score = 1; ///< The mean probability inside the region.
};

struct TextBoxParams {
    float boxThresh = 0.6F;     ///< A pixel above this probability is text.
    float scoreThresh = 0.6F;   ///< The least mean probability of a region.
    float unclipRatio = 1;      ///< Models mark only a line's core: a region grows by this x area / perimeter.
    int maxCandidates = 1500;   ///< Contours to examine; negative for all.
    int minSize = 4;            ///< The shortest long side of a quadrilateral.
    int narrowSize = 4;         ///< A quadrilateral's top and left side must be longer than this.
    bool usePoly = true;        ///< Whether a curved line may become a polygon.
    int controlPointCount = 11; ///< Points on each long edge of a polygon, at least 3.
};

/// Holds no state. Its operations throw for a map that OpenCV cannot process, and for an absurd `unclipRatio`.
class TextBoxExtractor {
public:
    /// The regions of a map that has about the size of the source image, in pixels of the source. Outlines run
    /// clockwise from the top left.
    static std::vector<TextBoxInfo> detectBoxes(const cv::Mat& map, cv::Size source, const TextBoxParams& params);

    /// The regions of a binary image in the order of their contours, scored on `map` and in its pixels. Both edges of a
    /// polygon run from left to right. `boxThresh` and `narrowSize` play no part.
    static std::vector<TextBoxInfo> boxesFromBitmap(const cv::Mat& map, const cv::Mat& bitmap,
                                                    const TextBoxParams& params);

    /// Turns outlines clockwise, brings them from the map into the source image, and drops narrow quadrilaterals.
    /// `ratio` is the size of the map over that of the source.
    static std::vector<TextBoxInfo> filterAndMapBoxes(std::vector<TextBoxInfo> boxes, cv::Size2f ratio, cv::Size source,
                                                      const TextBoxParams& params);
};

} // namespace lumvara
