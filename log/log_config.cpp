#include "log/log_config.h"

#include "log/cached.h"
#include "log/log_paths.h"
#include "platform/file.h"
#include "platform/random.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace lumvara {
namespace {

constexpr std::size_t kMaxLines = 20;

LogConfig readLogConfig() {
    return parseLogConfig(platform::readTextFile(pathInLogDirectory(u"config")).value_or(""));
}

} // namespace

LogConfig parseLogConfig(std::string_view text) {
    std::vector<std::string_view> lines = platform::splitLines(text);
    lines.resize(std::min(lines.size(), kMaxLines));

    LogConfig config;
    for (const std::string_view line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            break;
        const long long number = std::strtoll(std::string(line.substr(equals + 1)).c_str(), nullptr, 10);
        config[std::string(line.substr(0, equals))] = static_cast<int>(std::clamp<long long>(number, -1, INT_MAX));
    }
    return config;
}

int getLogConfigInt(const LogSetting& setting) {
    static constinit Cached<LogConfig> cached;
    const LogConfig& config = cached.get(readLogConfig);
    const auto found = config.find(setting.key);
    return found == config.end() || found->second < 0 ? setting.fallback : found->second;
}

std::int64_t getNextCleanTime() {
    const std::int64_t now = std::time(nullptr);
    const std::uint32_t delay = getLogConfigInt(kCleanTimeSeconds);
    std::uint32_t random = 0;
    if (delay == 0 || !platform::fillRandom(&random, sizeof random))
        return now + delay;
    return now + delay + random % delay;
}

} // namespace lumvara
