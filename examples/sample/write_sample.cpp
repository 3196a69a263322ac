// Writes the demonstration model and the sample page. The build runs this.
#include "examples/find_lines/picture.h"
#include "examples/sample/sample.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) try {
    using namespace lumvara::sample;
    if (argc != 3) {
        std::cerr << "usage: write_sample MODEL.tflite PAGE.png\n";
        return 2;
    }

    if (!(std::ofstream(argv[1], std::ios::binary) << demonstrationDetector() << std::flush))
        throw std::runtime_error(std::string("cannot write ") + argv[1]);

    cv::setNumThreads(0); // The thread sanitizer cannot follow OpenCV's pool, and would fail the build.
    const cv::Mat page = drawPage(sampleLines());
    Picture picture(page.cols, page.rows);
    page.copyTo(cv::Mat(page.size(), CV_8UC3, picture.pixels.data()));
    savePng(picture, argv[2]);
    return 0;
} catch (const std::exception& error) {
    std::cerr << "write_sample: " << error.what() << '\n';
    return 1;
}
