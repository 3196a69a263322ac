// What a pass of housekeeping costs when a limit is passed: over 200 archives, of which it deletes the oldest 61. It is
// held against deleting as many files by hand.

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
constexpr int kDeleted = 61; // 30 percent and one more, as the count limit is one below the archives
constexpr std::uint32_t kArchiveSize = 1024;
constexpr int kRounds = 100;

/// Makes again the archives that were deleted since the last call, and lists and counts them all. Gives the number
/// made. Their names are those of one process.
std::string archiveName(int counter) {
    return "202612301200_host_4242" + (counter == 0 ? "" : '_' + std::to_string(counter)) + ".hlogz";
}

int layOut(const fs::path& logDir) {
    int made = 0;
    std::string index;
    for (int i = 0; i < kArchives; ++i) {
        if (!fs::exists(logDir / "host" / archiveName(i))) {
            std::ofstream(logDir / "host" / archiveName(i)).put('\0');
            ++made;
        }
        index += archiveName(i) + "\thost\t" + std::to_string(kArchiveSize) + '\n';
    }
    std::ofstream(logDir / "logindex") << index;
    const LogStats stats{.zippedCount = kArchives, .zippedBytes = std::int64_t{kArchives} * kArchiveSize};
    std::ofstream(logDir / "logdata").write(reinterpret_cast<const char*>(&stats), sizeof stats);
    return made;
}

} // namespace

int main() {
    const test::Installation suite;
    const fs::path logDir = suite.userDataRoot() / "marlo6/log";
    fs::create_directories(logDir / "host");
    std::ofstream(logDir / "config") << "mindisksize=0\nmaxhistorycount=" << kArchives - 1 << '\n';

    layOut(logDir);
    bool counted = true;
    const auto layOutAgain = [&] { counted &= layOut(logDir) == kDeleted; };
    const auto pass = [] { VozIveCleaner().run(); };
    const auto byHand = [&] {
        for (int i = 0; i < kDeleted; ++i)
            fs::remove(logDir / "host" / archiveName(i));
    };
    const auto seconds = bench::timeInTurns({pass, layOutAgain, byHand, layOutAgain}, kRounds);
    if (!counted)
        std::printf("a pass did not delete %d archives, so the figures below do not count\n", kDeleted);
    bench::report("pass over 200 archives that deletes the oldest 61", seconds[0] * 1e3, "ms");
    bench::report("61 of them deleted by hand", seconds[2] * 1e3, "ms");
    bench::report("pass / deleting by hand", seconds[0] / seconds[2], "x");
    return counted ? EXIT_SUCCESS : EXIT_FAILURE;
}
