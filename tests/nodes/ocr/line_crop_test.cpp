/*
 * Checks how one line of text is cut out of an image and made level, first through
 * OCRRecognizePreNode and then through MlsImageWarper alone. crop() packs an outline into an
 * integer record and runs the node: four corners give a box, and 22 points around an arch give a
 * curved line to be straightened. The expected images are cut out by hand or come from OpenCV, and
 * the failing outlines have to leave no output. The warper tests compare whole images and use a
 * guarded row to catch reads past the last column.
 */
#include "nodes/ocr/mls_image_warper.h"
#include "tests/support/node_runner.h"

#include <opencv2/imgproc.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>

namespace lumvara::test {
namespace {

using testing::HasSubstr;
using Points = std::vector<cv::Point>;

// The seed is fixed, so a call with the same arguments gives the same pixels each time and a
// failure can be repeated.
cv::Mat noise(int rows, int columns, int type) {
    cv::Mat image(rows, columns, type);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

/// One row of 8-bit pixels, followed by a page that cannot be read: a sample from behind its end ends the process.
class GuardedRow {
public:
    // The width is rounded up to whole pages, so that the last pixel touches the page behind it.
    // With pages of 4096 bytes, 40000 becomes 40960.
    explicit GuardedRow(std::size_t minimumWidth)
        : m_page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          m_width((minimumWidth + m_page - 1) / m_page * m_page),
          m_pages(mmap(nullptr, m_width + m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (m_pages == MAP_FAILED)
            throw std::runtime_error("no pages for a guarded row");
        if (mprotect(static_cast<char*>(m_pages) + m_width, m_page, PROT_NONE) != 0) {
            // A constructor that throws gets no destructor call, so the mapping has to be released
            // here.
            munmap(m_pages, m_width + m_page);
            throw std::runtime_error("no guard page for a guarded row");
        }
    }
    // A copy would unmap the same pages a second time.
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;
    ~GuardedRow() { munmap(m_pages, m_width + m_page); }

    // The matrix borrows the pages and does not keep them mapped, so it must not be used after the
    // row is gone.
    cv::Mat image() const { return {1, static_cast<int>(m_width), CV_8UC1, m_pages}; }

private:
    // The order of these members matters: they are initialised as declared, the width from the
    // page size and the mapping from both.
    std::size_t m_page;
    std::size_t m_width;
    void* m_pages;
};

InputData outlineRecord(const Points& points) {
    // The count includes the extra list, hence the + 1. As the list stands in front, a reader that
    // took it for a point would shift all the others.
    IntVec words{static_cast<int>(points.size()) + 1, 3, 7, 8, 9}; // A list of three is no point.
    for (const cv::Point& point : points)
        words.insert(words.end(), {2, point.x, point.y});
    return intRecord(words);
}

Points cornersOf(const cv::Rect& rect) {
    // br() lies one past the last pixel, so the corners span the full width and height of the
    // rectangle.
    return {rect.tl(), {rect.br().x, rect.y}, rect.br(), {rect.x, rect.br().y}};
}

cv::Mat crop(const cv::Mat& image, const Points& outline) {
    NodeRunner node("OCRRecognizePreNode");
    EXPECT_EQ(node.run({image, outlineRecord(outline)}), kSuccess);
    // The node takes the image out of the data and leaves the outline record.
    EXPECT_THAT(node.data.getNames(), testing::ElementsAre("in1", "out"));
    return node.output<cv::Mat>();
}

int archY(int x) {
    // The crown is at row 60 for x = 420, and the ends at 20 and 820 lie 160000 / 4000 = 40 rows
    // lower.
    return 60 + (x - 420) * (x - 420) / 4000;
}

/// 22 points around an arch that is 800 pixels wide and 30 high.
Points archOutline(cv::Point shift = {}) {
    Points outline(22);
    for (int k = 0; k <= 10; ++k) {
        const int x = 20 + 80 * k;
        outline[k] = cv::Point(x, archY(x) - 15) + shift;
        // Filling from the back puts point 21 - k below point k, so the outline runs right along
        // the top and returns along the bottom.
        outline[21 - k] = cv::Point(x, archY(x) + 15) + shift;
    }
    return outline;
}

TEST(LineCrop, ALevelBoxIsCutOutAndATallOneIsTurned) {
    const cv::Mat image = noise(120, 150, CV_8UC3);
    // The second box is 29 / 20 = 1.45 times as high as wide and stays upright; at 30 / 20 = 1.5,
    // below, it is turned.
    for (const cv::Rect rect : {cv::Rect(50, 100, 100, 20), cv::Rect(5, 7, 20, 29)})
        EXPECT_TRUE(sameImage(crop(image, cornersOf(rect)), image(rect)));

    const cv::Rect tall(5, 7, 20, 30);
    cv::Mat turned;
    // Transposing and then flipping the rows is a quarter turn counterclockwise.
    cv::flip(image(tall).t(), turned, 0);
    Points outline = cornersOf(tall);
    outline.resize(21, {-1, -1}); // One short of a curve, so that only the first four count.
    EXPECT_TRUE(sameImage(crop(image, outline), turned));
}

TEST(LineCrop, ATiltedBoxComesOutLevel) {
    cv::Mat image = cv::Mat::zeros(120, 150, CV_8UC1);
    cv::fillPoly(image, Points{{22, 10}, {62, 40}, {50, 56}, {10, 26}}, 200); // the left half
    // The long side runs by (80, 60) and the short one by (-12, 16), so their lengths are the
    // whole numbers 100 and 20.
    const cv::Mat line = crop(image, {{22, 10}, {102, 70}, {90, 86}, {10, 26}});
    ASSERT_EQ(line.size(), cv::Size(100, 20));
    // Two pixels at the rim and a few around column 50 are left out, since interpolation mixes
    // colours there.
    EXPECT_EQ(cv::countNonZero(line(cv::Rect(2, 2, 46, 16)) != 200), 0);
    EXPECT_EQ(cv::countNonZero(line.colRange(53, 100)), 0);
}

TEST(LineCrop, ACurvedLineComesOutStraight) {
    for (const int type : {CV_8UC1, CV_8UC3}) {
        cv::Mat image = cv::Mat::zeros(200, 840, type);
        for (int x = 0; x < image.cols; ++x)
            image(cv::Rect(x, archY(x) - 2, 1, 5)) = cv::Scalar::all(255);

        const cv::Mat line = crop(image, archOutline());
        ASSERT_EQ(line.type(), type);
        ASSERT_EQ(line.size(), cv::Size(800, 45)); // 32 rows, and a fifth of that above and below
        cv::Mat plane;
        // The last channel is read, so with three channels a loop that stops short of it would
        // show.
        cv::extractChannel(line, plane, line.channels() - 1);
        for (int x = 10; x < 790; x += 10) { // In the image it rises by 40 rows.
            // The mean row of the white stroke should be 22, the middle of 45 rows.
            const cv::Moments column = cv::moments(plane.col(x));
            EXPECT_NEAR(column.m01 / column.m00, 22, 4) << "column " << x;
        }
    }
    EXPECT_EQ(crop(noise(200, 840, CV_8UC1), archOutline({0, -50})).cols, 800) << "it may overhang the top";
}

TEST(LineCrop, AnOutlineThatGivesNoLineFails) {
    const cv::Mat image = noise(200, 840, CV_8UC3);
    Points farApart = archOutline();
    // These two rows are so far apart that their difference does not fit an int, so the extent
    // must not be worked out in plain int arithmetic.
    farApart[3].y = INT_MIN;
    farApart[15].y = INT_MAX;
    // The outside cases start close to the limit: the box ends at 841 in an image of 840 columns,
    // and the arch moved by -21 begins at column -1. Moved down by 160, the arch's highest point
    // is at row 205 of 200, so no part of it is left in the image.
    const std::pair<std::vector<VarValue>, const char*> cases[] = {
        {{image, image}, "pop input mat failed!"},
        {{image, textRecord(u"text")}, "points is empty!"},
        {{image, outlineRecord({{0, 0}, {9, 0}, {9, 9}})}, "points size < 4!"},
        {{image, outlineRecord({{9, 9}, {9, 9}, {60, 40}, {9, 40}})}, "no width or no height"},
        {{image, outlineRecord({{9, 9}, {60, 9}, {60, 40}, {9, 9}})}, "no width or no height"},
        {{image, outlineRecord({{0, 0}, {20, 20}, {30, 30}, {10, 10}})}, "no width or no height"},
        {{image, outlineRecord(Points(22, {9, 9}))}, "no width or no height"},
        {{image, outlineRecord(cornersOf({800, 0, 41, 20}))}, "outside the image"},
        {{image, outlineRecord(archOutline({-21, 0}))}, "outside the image"},
        {{image, outlineRecord(archOutline({0, 160}))}, "outside the image"},
        {{image, outlineRecord(farApart)}, "outside the image"},
        {{noise(200, 840, CV_8UC4), outlineRecord(archOutline())}, "8-bit image of one or three channels"},
        {{noise(200, 840, CV_32FC1), outlineRecord(archOutline())}, "8-bit image of one or three channels"},
    };
    // One node serves all the cases, so a failure must not leave anything behind that changes the
    // next one.
    NodeRunner node("OCRRecognizePreNode");
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        const Outcome outcome = node.run(row.first);
        EXPECT_EQ(outcome.status, StatusCode_Failed);
        EXPECT_THAT(outcome.message, HasSubstr(row.second));
        EXPECT_FALSE(node.holds("out"));
    }
}

TEST(MlsImageWarper, ATurnWithAScaleIsReproducedAsAWhole) {
    cv::Mat image;
    cv::resize(noise(8, 12, CV_8UC3), image, {301, 201}); // Its last row and column are grid nodes.
    const std::vector<cv::Point2f> targets{{100, 100}, {250, 30}, {40, 170}};
    const cv::Mat toSource = cv::getRotationMatrix2D({150, 100}, 20, 0.8);
    std::vector<cv::Point2f> controls;
    // The matrix leads from target to control, that is from the result back to the source, which
    // is why warpAffine below gets WARP_INVERSE_MAP.
    cv::transform(targets, controls, toSource);

    cv::Mat expected;
    cv::warpAffine(image, expected, toSource, image.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    EXPECT_TRUE(sameImage(MlsImageWarper(image, controls, targets).warp(), expected, 2));
}

TEST(MlsImageWarper, SamplesStayInsideTheSource) {
    const cv::Mat image = noise(30, 250, CV_8UC1);
    // A single pair of points, or a target that is not a number, must give the image back
    // unchanged.
    EXPECT_TRUE(sameImage(MlsImageWarper(image, {{5, 5}}, {{9, 9}}).warp(), image));
    EXPECT_TRUE(sameImage(MlsImageWarper(image, {{5, 5}, {9, 9}}, {{1, 1}, {NAN, 1}}).warp(), image));

    // At this width a float cannot tell the last column plus 0.999 from the column behind it. Every sample lies on the
    // last column and gives the one behind it no weight, so only the unreadable page shows a read of it.
    const GuardedRow row(40000);
    cv::Mat wide = row.image();
    wide = 7;
    // The controls lie far to the right of the image, so every sample is pulled back to its last
    // column; with one value throughout, the result must equal the source.
    EXPECT_TRUE(sameImage(MlsImageWarper(wide, {{1e6F, 0}, {2e6F, 0}}, {{0, 0}, {1e6F, 0}}).warp(), wide));
}

} // namespace
} // namespace lumvara::test
