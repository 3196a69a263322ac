#include "nodes/ocr/mls_image_warper.h"

#include <algorithm>
#include <cmath>

namespace lumvara {
namespace {

float mix(float from, float to, float share) {
    return (1 - share) * from + share * to;
}

cv::Point2f perpendicular(cv::Point2f vector) {
    return {-vector.y, vector.x};
}

/// The two pixels around a position on one axis, and the share of the second.
struct Neighbours {
    int first;
    int second;
    float share;
};

/// Both lie inside for any position: NaN counts as 0, and far from the origin the sum can round past the last pixel.
Neighbours neighboursOf(float position, int size) {
    const int last = size - 1;
    position = position > 0 ? std::min(position, static_cast<float>(last)) : 0;
    const int first = std::min(static_cast<int>(position), last);
    return {first, std::min(static_cast<int>(position + 0.999F), last), position - static_cast<float>(first)};
}

template <int Channels>
cv::Vec<uchar, Channels> sample(const cv::Mat& image, cv::Point2f position) {
    using Pixel = cv::Vec<uchar, Channels>;
    const Neighbours x = neighboursOf(position.x, image.cols);
    const Neighbours y = neighboursOf(position.y, image.rows);
    const auto* above = image.ptr<Pixel>(y.first);
    const auto* below = image.ptr<Pixel>(y.second);
    Pixel pixel;
    for (int c = 0; c < Channels; ++c) {
        const float value = mix(mix(above[x.first][c], above[x.second][c], x.share),
                                mix(below[x.first][c], below[x.second][c], x.share), y.share);
        pixel[c] = static_cast<uchar>(std::clamp(value, 0.0F, 255.0F));
    }
    return pixel;
}

} // namespace

MlsImageWarper::MlsImageWarper(cv::Mat source, std::vector<cv::Point2f> controlPoints,
                               std::vector<cv::Point2f> targetPoints)
    : m_src(std::move(source)), m_controlPoints(std::move(controlPoints)), m_targetPoints(std::move(targetPoints)) {}

cv::Mat MlsImageWarper::warp() {
    computeDisplacements();
    return m_src.channels() == 3 ? remapImage<3>() : remapImage<1>();
}

cv::Point2f MlsImageWarper::sourcePosition(cv::Point2f at) const {
    const std::size_t count = m_targetPoints.size();
    const auto weightOf = [&](std::size_t k) { return 1 / (at - m_targetPoints[k]).dot(at - m_targetPoints[k]); };

    float weightSum = 0;
    cv::Point2f targetCentre, controlCentre;
    for (std::size_t k = 0; k < count; ++k) {
        if (at == m_targetPoints[k])
            return m_controlPoints[k];
        const float weight = weightOf(k);
        weightSum += weight;
        targetCentre += weight * m_targetPoints[k];
        controlCentre += weight * m_controlPoints[k];
    }
    targetCentre *= 1 / weightSum;
    controlCentre *= 1 / weightSum;

    float spread = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const cv::Point2f p = m_targetPoints[k] - targetCentre;
        spread += weightOf(k) * p.dot(p);
    }

    // The control points need no centring here, because the weighted sum of the centred targets is zero.
    const cv::Point2f v = at - targetCentre;
    cv::Point2f position;
    for (std::size_t k = 0; k < count; ++k) {
        const cv::Point2f p = m_targetPoints[k] - targetCentre;
        const cv::Point2f& q = m_controlPoints[k];
        const cv::Point2f term(p.dot(v) * q.x - perpendicular(p).dot(v) * q.y,
                               -p.dot(perpendicular(v)) * q.x + perpendicular(p).dot(perpendicular(v)) * q.y);
        position += term * weightOf(k) / spread;
    }
    return position + controlCentre;
}

void MlsImageWarper::computeDisplacements() {
    const auto nodeCount = [](int pixels) { return (pixels - 1) / m_gridSize + 2; };
    m_dx = cv::Mat_<float>(nodeCount(m_src.rows), nodeCount(m_src.cols), 0.0F);
    m_dy = m_dx.clone();
    if (m_targetPoints.size() < 2)
        return;

    for (int row = 0; row < m_dx.rows; ++row) {
        for (int column = 0; column < m_dx.cols; ++column) {
            const cv::Point2f node =
                cv::Point(std::min(column * m_gridSize, m_src.cols - 1), std::min(row * m_gridSize, m_src.rows - 1));
            const cv::Point2f from = sourcePosition(node);
            if (std::isfinite(from.x) && std::isfinite(from.y)) {
                m_dx(row, column) = from.x - node.x;
                m_dy(row, column) = from.y - node.y;
            }
        }
    }
}

template <int Channels>
cv::Mat MlsImageWarper::remapImage() const {
    const auto shareOfPixel = [](int cell, int pixels) {
        return 1 / static_cast<float>(std::min(m_gridSize, pixels - cell * m_gridSize));
    };

    cv::Mat warped(m_src.size(), CV_8UC(Channels));
    for (int y = 0; y < warped.rows; ++y) {
        const int row = y / m_gridSize;
        const float down = static_cast<float>(y % m_gridSize) * shareOfPixel(row, warped.rows);
        auto* pixels = warped.ptr<cv::Vec<uchar, Channels>>(y);
        for (int x = 0; x < warped.cols; ++x) {
            const int column = x / m_gridSize;
            const float across = static_cast<float>(x % m_gridSize) * shareOfPixel(column, warped.cols);
            const auto between = [&](const cv::Mat_<float>& grid) {
                return mix(mix(grid(row, column), grid(row, column + 1), across),
                           mix(grid(row + 1, column), grid(row + 1, column + 1), across), down);
            };
            const cv::Point2f displacement(between(m_dx), between(m_dy));
            pixels[x] = sample<Channels>(m_src, cv::Point2f(cv::Point(x, y)) + displacement);
        }
    }
    return warped;
}

} // namespace lumvara
