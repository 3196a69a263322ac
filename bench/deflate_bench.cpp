// Our deflate against zlib's at level 8, in size and in time.
#include "bench/compare.h"
#include "tests/log/zip/samples.h"

#include <zlib.h>

#include <memory>

namespace {

using namespace lumvara;

/// Without a header or a checksum, like ours.
std::string deflatedByZlib(std::string& input) {
    // This matches the "zlib level 8" in the printed labels, so the two have to change together.
    constexpr int kLevel = 8;
    constexpr int kDefaultMemoryLevel = 8;
    z_stream state{};
    // Negative window bits ask zlib for raw deflate, while the size of MAX_WBITS still gives it
    // the full 32 KiB window.
    deflateInit2(&state, kLevel, Z_DEFLATED, -MAX_WBITS, kDefaultMemoryLevel, Z_DEFAULT_STRATEGY);
    state.next_in = reinterpret_cast<Bytef*>(input.data());
    state.avail_in = input.size();
    std::string output;
    char buffer[16384];
    // All the input is handed over at once, so Z_OK only means that the buffer filled up before
    // the stream ended. The last piece gives Z_STREAM_END, and just its used part is appended.
    for (int status = Z_OK; status == Z_OK;) {
        state.next_out = reinterpret_cast<Bytef*>(buffer);
        state.avail_out = sizeof buffer;
        status = deflate(&state, Z_FINISH);
        output.append(buffer, sizeof buffer - state.avail_out);
    }
    deflateEnd(&state);
    return output;
}

void compare(const std::string& what, std::string input, const char* sizeGoal = nullptr,
             const char* timeGoal = nullptr) {
    std::string ours;
    std::string theirs;
    // Each call makes a new Deflater, so setting up counts in our time as deflateInit2 does in
    // zlib's. The last outputs stay behind for the size ratio.
    const auto seconds = bench::timeInTurns({[&] { ours = test::deflated(*std::make_unique<zip::Deflater>(), input); },
                                             [&] { theirs = deflatedByZlib(input); }},
                                            9);
    bench::report((what + ": size / zlib level 8").c_str(), double(ours.size()) / double(theirs.size()), "x", sizeGoal);
    bench::report((what + ": time / zlib level 8").c_str(), seconds[0] / seconds[1], "x", timeGoal);
}

} // namespace

int main() {
    constexpr std::size_t kSize = 4 << 20;
    compare("log text", test::logText(kSize), "at most 1.01", "at most 1.5");
    compare("incompressible", test::noise(kSize));
    compare("zeros", std::string(kSize, '\0'));
}
