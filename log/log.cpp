#include "log/log.h"

#include "log/logger.h"

#include <new>

namespace lumvara {

VozIveger** getLogger() noexcept {
    static auto* logger = new (std::nothrow) VozIveger;
    return &logger;
}

void detail::logFormatted(VozIveger** logger, int level, const char* file, int line, const char* function,
                          const char* module, const char* format, ...) noexcept {
    if (!*logger || !(*logger)->isEnabled(level))
        return;
    std::va_list values;
    va_start(values, format);
    (*logger)->log(level, file, line, function, module, format, values);
    va_end(values);
}

} // namespace lumvara
