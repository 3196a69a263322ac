#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace lumvara {

/// Deforms an image so that each control point lands on its target point, and everything around it moves as nearly by
/// a turn, a shift and a scale as it can (moving least squares). The fit is solved on a coarse grid only, and
/// interpolated in between.
class MlsImageWarper {
public:
    /// `source` has 8 bits and one or three channels, and its pixels are shared. The two lists are of equal length.
    MlsImageWarper(cv::Mat source, std::vector<cv::Point2f> controlPoints, std::vector<cv::Point2f> targetPoints);

    /// A new image of the source's size and type. With fewer than two pairs of points it equals the source.
    cv::Mat warp();

private:
    /// Where in the source the output's point `at` comes from. Not finite when the targets all coincide.
    cv::Point2f sourcePosition(cv::Point2f at) const;

    void computeDisplacements();

    template <int Channels>
    cv::Mat remapImage() const;

    cv::Mat m_src;
    std::vector<cv::Point2f> m_controlPoints;
    std::vector<cv::Point2f> m_targetPoints;
    static constexpr int m_gridSize = 100;

    /// For each corner of a grid cell, the way to its source position. The last cells end on the last row and column.
    cv::Mat_<float> m_dx, m_dy;
};

} // namespace lumvara
