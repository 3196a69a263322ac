// A small host. One graph finds the text lines of a picture, and a second cuts out and straightens each of them. The
// outlines are printed, and the result is a picture of the page beside its lines.
#include "picture.h"

#include <lumvara/lumvara.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Outline = std::vector<Point>;

/// Owns a graph, and turns its statuses into exceptions.
class Graph {
public:
    Graph(const fs::path& modelFolder, const fs::path& file) : m_file(file.string()) {
        // The library tells the reason for a failed creation only to its log, so the likely ones are ruled out here.
        if (!fs::is_directory(modelFolder))
            throw std::runtime_error("there is no model folder " + modelFolder.string());
        if (!fs::is_regular_file(file))
            throw std::runtime_error("there is no graph file " + m_file);

        const std::u16string folder = modelFolder.u16string();
        const char16_t* folders[] = {folder.c_str()};
        if (lumvara::createGraphByPath(folders, 1, file.u16string().c_str(), &m_graph) != lumvara::StatusCode_Ok)
            throw std::runtime_error(m_file + " is not a valid graph file");
    }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph() { lumvara::destroyGraph(&m_graph); }

    lumvara::GraphInterface* operator->() const { return m_graph; }

    void check(int status, const std::string& step) const {
        if (status == lumvara::StatusCode_Ok)
            return;
        char message[512] = "no message";
        m_graph->getErrorMsg(message);
        throw std::runtime_error(m_file + ": " + step + " gave status " + std::to_string(status) + " (" + message
                                 + ")");
    }

private:
    std::string m_file;
    lumvara::GraphInterface* m_graph = nullptr;
};

void setImage(const Graph& graph, const Picture& page) {
    const lumvara::GraphInput image{
        .pData = page.pixels.data(), .height = page.height, .width = page.width, .channel = sizeof(Colour)};
    graph.check(graph->setInput("image", &image), "setting \"image\"");
}

std::vector<Outline> findOutlines(const Graph& detector, const Picture& page) {
    setImage(detector, page);
    detector.check(detector->run(), "the run");

    int length = 0;
    detector.check(detector->getOutputLength("outlines", &length), "reading \"outlines\"");
    std::vector<int> words(length);
    detector.check(detector->getIntArrayOutput("outlines", words.data()), "reading \"outlines\"");

    // Every list is its length and then its elements: outlines, of points, of two coordinates.
    std::size_t next = 0;
    std::vector<Outline> outlines(words.at(next++));
    for (Outline& outline : outlines) {
        outline.resize(words.at(next++));
        for (Point& point : outline) {
            point = {words.at(next + 1), words.at(next + 2)};
            next += 3;
        }
    }
    return outlines;
}

/// The graph keeps its "image" from one run to the next.
Picture straighten(const Graph& straightener, const Outline& outline) {
    std::vector<int> words{static_cast<int>(outline.size())};
    for (const Point& point : outline)
        words.insert(words.end(), {2, point.x, point.y});
    const lumvara::GraphInput points{
        .majonType = lumvara::MajonType_Int, .pData = words.data(), .length = static_cast<int>(words.size())};
    straightener.check(straightener->setInput("outline", &points), "setting \"outline\"");
    straightener.check(straightener->run(), "the run");

    int height = 0, width = 0, channel = 0, batch = 0;
    straightener.check(straightener->getOutputShape("line", &height, &width, &channel, &batch), "reading \"line\"");
    if (channel != sizeof(Colour) || batch != 1)
        throw std::runtime_error("the straightened line is not one RGB image");
    Picture line(width, height);
    straightener.check(straightener->getImageOutput("line", line.pixels.data()), "reading \"line\"");
    return line;
}

struct Line {
    Outline outline;
    Picture picture;
};

void print(const std::vector<Line>& lines) {
    std::cout << "Text lines: " << lines.size() << '\n';
    for (const Line& line : lines) {
        std::cout << (line.outline.size() == 4 ? "  straight" : "  curved  ");
        for (const Point& point : line.outline)
            std::cout << ' ' << point.x << ',' << point.y;
        std::cout << '\n';
    }
}

/// The page with its outlines, and to the right each line, as nearly level with its outline as there is room.
Picture compose(const Picture& page, const std::vector<Line>& lines) {
    constexpr int kGap = 24;
    constexpr Colour kBackground{38, 42, 54};
    constexpr Colour kPalette[] = {{47, 128, 237}, {22, 163, 116}, {240, 128, 24}, {226, 62, 110}, {146, 94, 232}};

    std::vector<int> tops;
    int widest = 0, bottom = kGap;
    for (const Line& line : lines) {
        const auto [highest, lowest] = std::ranges::minmax(line.outline, {}, &Point::y);
        tops.push_back(std::max(bottom, kGap + (highest.y + lowest.y - line.picture.height) / 2));
        bottom = tops.back() + line.picture.height + kGap / 4;
        widest = std::max(widest, line.picture.width);
    }

    const int column = page.width + 3 * kGap;
    Picture canvas(column + widest + kGap, std::max(kGap + page.height, bottom) + kGap, kBackground);
    paste(canvas, page, {kGap, kGap});
    const double pen = std::max(1.0, page.width / 900.0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& [outline, picture] = lines[i];
        const Colour colour = kPalette[i % std::size(kPalette)];
        Point previous{outline.back().x + kGap, outline.back().y + kGap};
        for (Point point : outline) {
            point = {point.x + kGap, point.y + kGap};
            stroke(canvas, previous, point, pen, colour);
            stroke(canvas, point, point, 3.5 * pen, colour);
            previous = point;
        }
        paste(canvas, Picture(kGap / 3, picture.height, colour), {column - kGap / 3, tops[i]});
        paste(canvas, picture, {column, tops[i]});
    }
    return canvas;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc != 6) {
        std::cerr << "usage: find_lines PICTURE MODEL_FOLDER DETECTION.json STRAIGHTENING.json RESULT.png\n";
        return 2;
    }
    const Picture page = loadPicture(argv[1]);
    const Graph detector(argv[2], argv[3]);
    const Graph straightener(argv[2], argv[4]);

    std::vector<Line> lines;
    setImage(straightener, page);
    for (const Outline& outline : findOutlines(detector, page)) {
        try {
            lines.push_back({outline, straighten(straightener, outline)});
        } catch (const std::runtime_error& error) {
            // An outline that was pressed flat against the picture's edge should not cost the others.
            std::cerr << "find_lines: skipped a line: " << error.what() << '\n';
        }
    }

    savePng(compose(page, lines), argv[5]);
    print(lines);
    std::cout << "Wrote " << argv[5] << '\n';
    return 0;
} catch (const std::exception& error) {
    std::cerr << "find_lines: " << error.what() << '\n';
    return 1;
}
