// What a log call costs the thread that makes it, with logging switched on and going to a file.

#include "bench/compare.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/mapping.h"
#include "tests/support/installation.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <thread>

namespace {

using namespace lumvara;

constexpr int kBurst = 100;
constexpr int kRounds = 500;
constexpr const char* kFunction = "lumvara::Graph::createNodes";

thread_local int allocations = 0;

void logBurst(LogLevel level) {
    for (int i = 0; i < kBurst; ++i) {
        logMessage(getLogger(), level, "", 0, kFunction, "lumvara", "graph create node failed, node name : %s!",
                   "resize", LogArgsEnd);
    }
}

void printBurst() {
    char line[2048];
    for (int i = 0; i < kBurst; ++i) {
        std::snprintf(line, sizeof line,
                      "%4d-%02d-%02d %02d:%02d:%02d.%03d\t%s\t%lu\t%s:%d\t%s\t%s\t"
                      "graph create node failed, node name : %s!",
                      2025, 11, 30, 12, 34, 56, i, "Error", 123456UL, "", 0, kFunction, "lumvara", "resize");
        benchmark::DoNotOptimize(line);
    }
}

void measure() {
    logBurst(LogLevel_Error);
    const int before = allocations;
    logBurst(LogLevel_Debug);
    bench::report("allocations in a filtered call", double(allocations - before) / kBurst, "", "0");

    // The pause lets the writer empty the pool and fall asleep. The burst after it only warms the processor up again.
    const auto pause = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        printBurst();
    };
    const auto seconds = bench::timeInTurns(
        {pause, printBurst, [] { logBurst(LogLevel_Debug); }, [] { logBurst(LogLevel_Error); }}, kRounds);
    bench::report("snprintf of one line", seconds[1] / kBurst * 1e9, "ns");
    bench::report("filtered call", seconds[2] / kBurst * 1e9, "ns");
    bench::report("enabled call, in bursts of 100", seconds[3] / kBurst * 1e9, "ns");
    bench::report("enabled call / snprintf", seconds[3] / seconds[1], "x", "at most 4");

    // What the writer pays to store a record of that size in a mapped log, and the part of it that asks the file
    // whether it keeps the record: one that someone has cut short or deleted would not.
    constexpr std::size_t kViewSize = 2'048'000;
    const test::TempFolder folder;
    const std::u16string path = (folder / "bench.hlog").u16string();
    platform::SharedView view;
    const platform::File same =
        view.openFile(path, kViewSize, {}) ? platform::File::openForReading(path) : platform::File();
    const std::string record(160, 'x');
    std::size_t offset = 4;
    bool kept = static_cast<bool>(same);
    const auto store = [&] {
        for (int i = 0; i < kBurst; ++i) {
            kept &= view.safeCopy(offset, record.data(), record.size(), 1);
            offset = offset + 2 * record.size() < kViewSize ? offset + record.size() : 4;
        }
    };
    const auto check = [&] {
        for (int i = 0; i < kBurst; ++i)
            kept &= same.keeps(kViewSize);
    };
    const auto store_seconds = bench::timeInTurns({store, check, [] { logBurst(LogLevel_Error); }}, kRounds);
    if (!kept)
        std::puts("a record was not stored, so the figures below do not count");
    bench::report("record stored in a mapped log, on the writer", store_seconds[0] / kBurst * 1e9, "ns");
    bench::report("of which the check that the file keeps it", store_seconds[1] / kBurst * 1e9, "ns");
    bench::report("that check / enabled call", store_seconds[1] / store_seconds[2], "x");
}

} // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    if (void* memory = std::malloc(size))
        return memory;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--installed") {
        measure();
        return EXIT_SUCCESS;
    }
    // A copy does the measuring: one that lies in an installation, and whose name allows it to write log files.
    const test::Installation suite;
    std::fputs(test::outputOf(suite.install("/proc/self/exe", "omn").string() + " --installed").c_str(), stdout);
    const bool logged = std::filesystem::exists(suite.userDataRoot() / "marlo6/log/omnsuite");
    if (!logged)
        std::puts("no log file was written, so these figures do not count");
    return logged ? EXIT_SUCCESS : EXIT_FAILURE;
}
