// Graphs created on several threads at once, against one thread alone, and what the stacks kept for reading their
// files hold.
#include "bench/compare.h"

#include <lumvara/lumvara.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumvara::bench {
namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

/// Creates and destroys the graph of `file` `times` times on each of `threads` threads at once.
void createOnThreads(const fs::path& file, int threads, int times) {
    const std::u16string folder = fs::path(MODEL_FOLDER).u16string();
    const std::u16string path = file.u16string();
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&] {
            const char16_t* folders[] = {folder.c_str()};
            for (int i = 0; i < times; ++i) {
                GraphInterface* graph = nullptr;
                require(createGraphByPath(folders, 1, path.c_str(), &graph) == StatusCode_Ok, "a graph failed");
                destroyGraph(&graph);
            }
        });
    }
}

void onThreadsAtOnce() {
    const fs::path file = fs::path(GRAPH_FOLDER) / "faces_resized.json";
    constexpr int kCreations = 50;
    const auto contender = [&](int threads) {
        return [&file, threads] { createOnThreads(file, threads, kCreations); };
    };
    const auto seconds = timeInTurns({contender(1), contender(4), contender(8)}, 40);
    std::puts("Creating the graph around the face detector on several threads at once");
    report("  one creation on one thread alone", seconds[0] / kCreations * 1e6, "us");
    report("  one creation on each of four threads, against one thread alone", seconds[1] / seconds[0], "x",
           "at most 2");
    report("  one creation on each of eight threads, against one thread alone", seconds[2] / seconds[0], "x");
}

struct KeptStacks {
    int count = 0;
    double residentKiB = 0;
};

/// The reader's stacks are the writable mappings that lie just above a guard of 64 KiB.
KeptStacks keptStacks() {
    std::ifstream smaps("/proc/self/smaps");
    KeptStacks kept;
    std::string line;
    std::uintptr_t guardEnd = 0;
    bool inStack = false;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, field;
        fields >> range >> permissions;
        const std::size_t dash = range.find('-');
        if (dash != std::string::npos && permissions.size() == 4
            && range.find_first_not_of("0123456789abcdef-") == std::string::npos) {
            const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
            inStack = permissions == "rw-p" && start == guardEnd;
            kept.count += inStack ? 1 : 0;
            guardEnd = permissions == "---p" && end - start == std::uintptr_t{64} << 10 ? end : 0;
        } else if (inStack && range == "Rss:") {
            double kilobytes = 0;
            fields.str(line.substr(4));
            fields.clear();
            fields >> kilobytes;
            kept.residentKiB += kilobytes;
        }
    }
    return kept;
}

/// A graph file that nests `levels` deep, from its root to the innermost array.
fs::path nestedGraph(int levels) {
    fs::path file = fs::temp_directory_path() / ("lumvara-bench-" + std::to_string(getpid()) + ".json");
    const int arrays = levels - 3; // the root, "node" and the start node
    std::ofstream(file) << R"({"executor": {"executorType": "sequentialExecutor", "sequence": ["start", "final"],
        "dataStream": {}}, "node": {"final": {"nodeType": "FinalNode"}, "start": {"nodeType": "StartNode", "x": )"
                        << std::string(arrays, '[') << std::string(arrays, ']') << "}}}";
    return file;
}

void keptStackMemory() {
    std::puts("Stacks kept for reading graph files, after many creations on 16 threads at once");
    createOnThreads(fs::path(GRAPH_FOLDER) / "faces_resized.json", 16, 200);
    KeptStacks kept = keptStacks();
    report("  stacks kept", kept.count, "");
    report("  resident memory of them all, after the face detector's graph", kept.residentKiB, "KiB");
    // The deepest that the library reads, and so the deepest after which a stack is kept.
    const fs::path deepest = nestedGraph(32);
    createOnThreads(deepest, 16, 200);
    kept = keptStacks();
    report("  resident memory of them all, after the deepest file read", kept.residentKiB, "KiB",
           "at most 32 KiB a stack");
    // Past the limit, and so refused: what such a file touched deep in its stack is given back, and the stack kept.
    const fs::path tooDeep = nestedGraph(1100);
    const std::u16string path = tooDeep.u16string();
    const char16_t* noFolder = u"";
    for (int i = 0; i < 5; ++i) {
        GraphInterface* graph = nullptr;
        require(createGraphByPath(&noFolder, 1, path.c_str(), &graph) == StatusCode_InitFailed, "a deep file was read");
    }
    kept = keptStacks();
    report("  stacks kept, after five files too deep for the limit", kept.count, "", "as many");
    report("  resident memory of them all, then", kept.residentKiB, "KiB", "at most 64 KiB a stack");
    fs::remove(deepest);
    fs::remove(tooDeep);
}

} // namespace
} // namespace lumvara::bench

int main() {
    lumvara::bench::onThreadsAtOnce();
    lumvara::bench::keptStackMemory();
}
