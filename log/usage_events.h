// The only reports that logging makes: calls of a function of the host's, if it has one. They are made on whichever
// thread has something to report, and no longer once the process exits.
#pragma once

#include "platform/folder.h"

#include <cstdint>
#include <map>
#include <string>

namespace lumvara {

/// Gives the host's answer; false when it was not asked.
bool postUsageEvent(const char16_t* name, const std::map<std::u16string, std::u16string>& values, int rate);

struct FileTotals {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};

void postCleanEvent(platform::DiskSpace disk, FileTotals left, FileTotals deleted);

/// What a rescan of the log directory found.
struct RescanFigures {
    FileTotals indexed;
    std::int64_t archives = 0;
    std::int64_t logs = 0;
    std::int64_t temporary = 0;
    std::int64_t unknown = 0;
    std::int64_t seconds = 0;
};

void postIndexEvent(platform::DiskSpace disk, const RescanFigures& found);

enum LogError { LogError_CompressionFailed = 3, LogError_PoolExhausted = 5 };

void postErrorEvent(const std::u16string& name, LogError error, std::uint32_t code);

} // namespace lumvara
