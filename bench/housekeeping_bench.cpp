// What a pass of housekeeping costs when a limit is passed: over 200 archives, of which it deletes the oldest 61.

#include "bench/compare.h"
#include "log/cleaner.h"
#include "log/log_index.h"
#include "tests/support/installation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace lumvara;
namespace fs = std::filesystem;

constexpr int kArchives = 200;
constexpr int kLeft = 139;
constexpr std::uint32_t kArchiveSize = 1024;
constexpr int kRounds = 100;

/// Makes again the archives that the last pass deleted, and lists and counts them all. Their names are those of one
/// process.
void layOut(const fs::path& logDir) {
    std::string index;
    for (int i = 0; i < kArchives; ++i) {
        const std::string name = "202612301200_host_4242" + (i == 0 ? "" : '_' + std::to_string(i)) + ".hlogz";
        if (!fs::exists(logDir / "host" / name))
            std::ofstream(logDir / "host" / name).put('\0');
        index += name + "\thost\t" + std::to_string(kArchiveSize) + '\n';
    }
    std::ofstream(logDir / "logindex") << index;
    const LogStats stats{.zippedCount = kArchives, .zippedBytes = std::int64_t{kArchives} * kArchiveSize};
    std::ofstream(logDir / "logdata").write(reinterpret_cast<const char*>(&stats), sizeof stats);
}

} // namespace

int main() {
    const test::Installation suite;
    const fs::path logDir = suite.userDataRoot() / "marlo6/log";
    fs::create_directories(logDir / "host");
    std::ofstream(logDir / "config") << "mindisksize=0\nmaxhistorycount=" << kArchives - 1 << '\n';

    const auto seconds = bench::timeInTurns({[&] { layOut(logDir); }, [] { VozIveCleaner().run(); }}, kRounds);
    const auto left = std::distance(fs::directory_iterator(logDir / "host"), fs::directory_iterator());
    if (left != kLeft) {
        std::printf("the pass left %td archives, not %d, so the figure below does not count\n", left, kLeft);
        return EXIT_FAILURE;
    }
    bench::report("pass over 200 archives that deletes the oldest 61", seconds[1] * 1e3, "ms");
    return EXIT_SUCCESS;
}
