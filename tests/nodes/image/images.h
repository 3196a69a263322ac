// Small images whose pixels a test can spell out.
#pragma once

#include "tests/support/node_runner.h"

#include <opencv2/core.hpp>

#include <numeric>

namespace lumvara::test {

/// The values fill the rows in memory order.
template <class T = std::uint8_t>
cv::Mat imageOf(int rows, int channels, const std::vector<T>& values) {
    return cv::Mat(values, true).reshape(channels, rows);
}

/// An 8-bit image whose bytes count 1, 2, 3 and so on.
inline cv::Mat counting(int rows, int cols, int channels = 1) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    std::iota(image.data, image.data + image.total() * channels, 1);
    return image;
}

inline cv::Mat blank(cv::Size size) {
    return cv::Mat::zeros(size, CV_8U);
}

/// The same pixels as a view into a larger image, whose other pixels are 255.
inline cv::Mat asView(const cv::Mat& image) {
    const cv::Mat larger(image.size() + cv::Size(4, 4), image.type(), cv::Scalar::all(255));
    cv::Mat view = larger(cv::Rect({2, 2}, image.size()));
    image.copyTo(view);
    return view;
}

/// The image that a node makes of these inputs. Throws when the node fails.
inline cv::Mat resultOf(const std::string& nodeType, const std::string& params, const std::vector<VarValue>& inputs) {
    NodeRunner node(nodeType, params);
    EXPECT_EQ(node.run(inputs), kSuccess) << nodeType << " with " << params;
    return node.output<cv::Mat>();
}

/// Matches status 8 with a message that begins with `text`.
inline auto failsWith(const std::string& text) {
    return testing::FieldsAre(StatusCode_Failed, testing::StartsWith(text));
}

inline const std::string kOpenCvError = "OpenCV exception caught: OpenCV";
inline const Outcome kTooLarge = failure("exception caught: image size is too large!");

} // namespace lumvara::test
