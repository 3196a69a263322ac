#pragma once

#include "log/log.h"

#include <cstdarg>

namespace lumvara {

/// The process-wide logger. It has no appenders yet, so what passes the filter goes nowhere.
class VozIveger {
public:
    bool isEnabled(int level) const { return level <= getLevel(); }
    int getLevel() const { return LogLevel_Info; }

    void log(int /*level*/, const char* /*file*/, int /*line*/, const char* /*function*/, const char* /*module*/,
             const char* /*format*/, std::va_list /*values*/) {}
};

} // namespace lumvara
