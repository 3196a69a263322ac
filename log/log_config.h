// The file "config" in the log directory. It is read once for a process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumvara {

/// A key with its default.
struct LogSetting {
    std::string_view key;
    int fallback;
};

inline constexpr LogSetting kLogLevel{"level", 3};
inline constexpr LogSetting kSystemMode{"systemmode", 0};
inline constexpr LogSetting kMaxHistoryCount{"maxhistorycount", 200};
inline constexpr LogSetting kMaxHistorySizeMB{"maxhistorysize", 100};
inline constexpr LogSetting kMinDiskSizeMB{"mindisksize", 500};
inline constexpr LogSetting kMaxUnzipCount{"maxunzipcount", 50};
inline constexpr LogSetting kReportRate{"report", 1000};
inline constexpr LogSetting kCleanTimeSeconds{"cleantime", 180};

using LogConfig = std::map<std::string, int, std::less<>>;

/// Stops after 20 lines, and at the first one without "=".
LogConfig parseLogConfig(std::string_view text);

/// The number that the key's value begins with, or 0; the default for a missing key or a negative number.
int getLogConfigInt(const LogSetting& setting);

/// When to keep house, in seconds since 1970. It is spread at random, as a suite's programs often start together.
std::int64_t getNextCleanTime();

} // namespace lumvara
