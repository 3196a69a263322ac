// Inputs for the compressor's tests and its benchmark, and a way to compress them in memory.
#pragma once

#include "log/zip/deflate.h"

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace lumvara::test {

/// Random bytes, each one of the first `alphabet` values.
inline std::string noise(std::size_t size, unsigned alphabet = 256) {
    std::mt19937 random(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() % alphabet);
    return bytes;
}

/// Lines like those of a log: a running time, a few threads, and recurring messages with changing numbers.
inline std::string logText(std::size_t size) {
    constexpr const char* kLevels[] = {"INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    constexpr const char* kEvents[][2] = {{"Graph::init", "create node failed! index"},
                                          {"Graph::setInput", "input image accepted, bytes"},
                                          {"SequentialExecutor::run", "run finished, microseconds"},
                                          {"ResizeNode::forwrad", "pop input data failed! status"},
                                          {"InferenceNode::forwrad", "model loaded, tensor elements"},
                                          {"NMSNode::forwrad", "boxes left after suppression"}};
    std::mt19937 random(1);
    const auto below = [&](std::size_t bound) { return static_cast<unsigned>(random() % bound); };
    std::string text;
    for (unsigned time = 0; text.size() < size; time += below(40)) {
        const auto& [function, message] = kEvents[below(std::size(kEvents))];
        const char* const level = kLevels[below(std::size(kLevels))];
        const unsigned thread = 41200 + 7 * below(6);
        char line[200];
        std::snprintf(line, sizeof line, "2025-03-14 %02u:%02u:%02u.%03u\t%s\t%u\t:0\t%s\tlumvara\t%s %u\n",
                      time / 3'600'000, time / 60'000 % 60, time / 1000 % 60, time % 1000, level, thread, function,
                      message, below(100'000));
        text += line;
    }
    text.resize(size);
    return text;
}

inline std::string deflated(zip::Deflater& deflater, std::string_view input) {
    std::string output;
    deflater.compress(
        [&](std::span<std::uint8_t> buffer) {
            const std::size_t count = input.copy(reinterpret_cast<char*>(buffer.data()), buffer.size());
            input.remove_prefix(count);
            return count;
        },
        [&](std::span<std::uint8_t> bytes) { output.append(reinterpret_cast<char*>(bytes.data()), bytes.size()); });
    return output;
}

} // namespace lumvara::test
