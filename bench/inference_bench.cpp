// A whole graph around a published face detector, against the same steps written by hand.
#include "bench/compare.h"
#include "tests/support/bare_interpreter.h"

#include <lumvara/lumvara.h>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace lumvara::bench {
namespace {

using Kernels = test::BareInterpreter::Kernels;

const cv::Size kModelSize(128, 128);

// The two outputs that both contenders return. They are compared float for float, without a
// tolerance, so the slightest difference in the preparation of the image can show.
struct Faces {
    std::vector<float> boxes;
    std::vector<float> scores;

    bool operator==(const Faces&) const = default;
};

void require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

// Owns one graph from construction to destruction. Copying is ruled out because two owners would
// destroy the same graph.
class ByGraph {
public:
    explicit ByGraph(const char* fileName) {
        // Both strings are named because only pointers into them are passed on, and these must
        // hold until the call returns.
        const std::u16string folder = std::filesystem::path(MODEL_FOLDER).u16string();
        const std::u16string file = (std::filesystem::path(GRAPH_FOLDER) / fileName).u16string();
        const char16_t* folders[] = {folder.c_str()};
        require(createGraphByPath(folders, 1, file.c_str(), &m_graph) == StatusCode_Ok, "the graph does not load");
    }
    ByGraph(const ByGraph&) = delete;
    ByGraph& operator=(const ByGraph&) = delete;
    ~ByGraph() { destroyGraph(&m_graph); }

    Faces operator()(const cv::Mat& image) {
        // Only the address and the dimensions are passed, with no row stride, so the image must be
        // 8-bit with three channels and its rows must lie without gaps.
        const GraphInput input{.pData = image.data, .height = image.rows, .width = image.cols, .channel = 3};
        require(m_graph->setInput("image", &input) == StatusCode_Ok && m_graph->run() == StatusCode_Ok, "a run failed");
        return {read("boxes"), read("scores")};
    }

private:
    // The length is asked for first, as the values are written straight into a vector of that
    // size.
    std::vector<float> read(const char* name) {
        int length = 0;
        require(m_graph->getOutputLength(name, &length) == StatusCode_Ok, "an output is missing");
        std::vector<float> values(length);
        m_graph->getFloatArrayOutput(name, values.data());
        return values;
    }

    GraphInterface* m_graph = nullptr;
};

/// Like a graph it copies its input once. Unlike one it reuses its images, and normalises straight into the model.
class ByHand {
public:
    // With a size, every image is scaled to it and the model keeps its shape. Without one, the
    // model is reshaped to each image instead.
    explicit ByHand(Kernels kernels, std::optional<cv::Size> resizeTo = {})
        : m_interpreter(MODEL_FOLDER "/face_detection_short_range.tflite", kernels), m_resizeTo(resizeTo) {}

    Faces operator()(const cv::Mat& image) {
        image.copyTo(m_copy);
        if (m_resizeTo)
            cv::resize(m_copy, m_resized, *m_resizeTo);
        else
            m_interpreter.reshape({1, image.rows, image.cols, 3});
        const cv::Mat& pixels = m_resizeTo ? m_resized : m_copy;
        // The temporary matrix is only a header over the model's input tensor. Its size and type
        // already fit, so convertTo writes there instead of allocating; otherwise the tensor would
        // stay unfilled. Pixels go from 0..255 to -1..0.992: 0 gives -1, 128 gives 0. The input is
        // asked for after any reshape, so that it belongs to the present shape.
        pixels.convertTo(cv::Mat(pixels.size(), CV_32FC3, m_interpreter.input()), CV_32F, 1.0 / 128, -1);
        m_interpreter.invoke();
        // The order has to be that of the fields of Faces, boxes and then scores, or the
        // comparison with the graph fails.
        return {m_interpreter.output(0), m_interpreter.output(1)};
    }

private:
    test::BareInterpreter m_interpreter;
    std::optional<cv::Size> m_resizeTo;
    cv::Mat m_copy;
    cv::Mat m_resized;
};

cv::Mat noise(cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    // The upper bound is exclusive, so the values cover 0 to 255.
    cv::randu(image, 0, 256);
    return image;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    // Skips word by word to the label, which the figure in kB follows. If the label never comes,
    // the stream has failed by then, and so does the read below.
    for (std::string word; status >> word && word != "VmRSS:";) {
    }
    double kilobytes = 0;
    require(static_cast<bool>(status >> kilobytes), "resident memory is unknown");
    return kilobytes / 1024;
}

/// Pages that the process faulted in, fresh from the system, in each call on average.
double freshPagesPerCall(const std::function<void()>& call, int calls) {
    // These are the faults served without reading from disk, counted over all threads of the
    // process, so pages touched by a model's worker threads are included.
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    const long before = faults();
    for (int i = 0; i < calls; ++i)
        call();
    return static_cast<double>(faults() - before) / calls;
}

void fixedShape() {
    const cv::Mat image = noise({640, 480});
    ByGraph graph("faces_resized.json");
    ByHand plain(Kernels::Plain, kModelSize);
    ByHand delegated(Kernels::Delegated, kModelSize);
    // Besides proving that both do the same work, this is the first run of each, so the graph
    // loads its model before any timing.
    require(graph(image) == delegated(image), "the graph and the steps by hand differ");

    // Five calls a turn and 101 rounds, the first untimed, make 505 runs of each contender. The
    // results are already per call.
    const auto seconds = timeInTurns({[&] { graph(image); }, [&] { delegated(image); }, [&] { plain(image); }}, 100, 5);
    std::puts("A 640x480 image, resized to 128x128");
    report("  one run of the graph", seconds[0] * 1000, "ms");
    // A speed divides the other's time by the graph's: 6 ms against 2 ms would be 3x. The time in
    // the next line is the other way round, so there less is better.
    report("  speed, against the default interpreter by hand", seconds[2] / seconds[0], "x", "at least 3");
    report("  time, against the delegate by hand", seconds[0] / seconds[1], "x", "at most 1.10");

    // Taken after the timed runs, so that memory which the graph acquires in its first runs does
    // not count as growth.
    const double before = residentMegabytes();
    for (int run = 0; run < 10'000; ++run)
        graph(image);
    report("  growth of resident memory over 10,000 runs", residentMegabytes() - before, "MiB", "flat");
}

/// The model takes the image as it is, in a shape that stays, so that the graph's image-sized blocks, the float image
/// and the tensor, are as large as the work.
void fixedWholeImage(cv::Size size) {
    const cv::Mat image = noise(size);
    ByGraph graph("faces_any_shape.json");
    ByHand delegated(Kernels::Delegated);
    require(graph(image) == delegated(image), "the graph and the steps by hand differ");

    const auto seconds = timeInTurns({[&] { graph(image); }, [&] { delegated(image); }}, 100);
    std::printf("A %dx%d image, at the model as it is\n", size.width, size.height);
    report("  one run of the graph", seconds[0] * 1000, "ms");
    report("  time, against the delegate by hand", seconds[0] / seconds[1], "x", "at most 1.05");
    // By now the graph has run over a hundred times at this shape, so blocks that it sets up once
    // and keeps are not counted.
    report("  fresh pages that a run of the graph takes", freshPagesPerCall([&] { graph(image); }, 100), "", "none");
}

/// The image lies upright and on its side by turns, so the work stays the same while the shape never does.
void changingShape(cv::Size size, int rounds) {
    const cv::Mat image = noise(size);
    // Transposing swaps the sides and keeps the number of pixels: 64x256 becomes 256x64.
    const cv::Mat turned = image.t();
    ByGraph changing("faces_any_shape.json");
    // This one gets the same image in both of its runs, so it shows the cost of the work without
    // any change of shape.
    ByGraph steady("faces_any_shape.json");
    ByHand plain(Kernels::Plain);
    ByHand delegated(Kernels::Delegated);
    // The returned call refers to the contender and the images instead of copying them, so they
    // must outlive the timing. They do, as locals of this function.
    const auto twoRuns = [&](auto& contender, const cv::Mat& second) {
        return [&] {
            contender(image);
            contender(second);
        };
    };

    // Each sample covers two runs, so the absolute time below is halved, while the ratios need no
    // correction.
    const auto seconds = timeInTurns(
        {twoRuns(changing, turned), twoRuns(delegated, turned), twoRuns(plain, turned), twoRuns(steady, image)},
        rounds);
    std::printf("A shape that changes in every run, %dx%d and back\n", size.width, size.height);
    report("  one run of the graph", seconds[0] / 2 * 1000, "ms");
    report("  speed, against the default interpreter by hand", seconds[2] / seconds[0], "x");
    report("  time, against the delegate by hand", seconds[0] / seconds[1], "x");
    report("  time, against the graph at a fixed shape", seconds[0] / seconds[3], "x");
}

/// A host may create a graph for each task. Creating one reads its file and makes its nodes; the model is loaded in the
/// first run.
void creation() {
    // Each call also destroys what it made, so both times include the clearing up.
    const auto seconds = timeInTurns(
        {[] { const ByGraph graph("faces_resized.json"); }, [] { const ByHand model(Kernels::Delegated, kModelSize); }},
        200);
    std::puts("Creating the graph around the face detector");
    report("  creation of the graph", seconds[0] * 1000, "ms");
    report("  time, against loading its model with the delegate by hand", seconds[0] / seconds[1], "x");
}

} // namespace
} // namespace lumvara::bench

int main() {
    lumvara::bench::fixedShape();
    lumvara::bench::fixedWholeImage({640, 320});
    lumvara::bench::changingShape({64, 256}, 50);
    // This shape has 37.5 times the pixels of the one before, 614,400 against 16,384, and a tenth
    // of the timed rounds.
    lumvara::bench::changingShape({640, 960}, 5);
    lumvara::bench::creation();
}
