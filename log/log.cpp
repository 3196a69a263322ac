#include "log/log.h"

#include "log/logger.h"
#include "platform/once_flag.h"

#include <cerrno>
#include <new>

namespace lumvara {

VozIveger** getLogger() noexcept {
    // Not on the heap and without a destructor: there is nothing to leak at unload, nor to end too early at exit.
    alignas(VozIveger) static std::byte storage[sizeof(VozIveger)];
    static constinit VozIveger* logger = nullptr;
    static constinit platform::OnceFlag created;
    if (!created.isSet())
        created.set([] { logger = new (storage) VozIveger; });
    return &logger;
}

void detail::logFormatted(VozIveger** logger, int level, const char* file, int line, const char* function,
                          const char* module, const char* format, ...) noexcept {
    const int hostError = errno;
    std::va_list values;
    va_start(values, format);
    try {
        if (*logger && VozIveger::isEnabled(level))
            (*logger)->log(level, file, line, function, module, format, values);
    } catch (...) {
        // The message is lost.
    }
    va_end(values);
    errno = hostError;
}

} // namespace lumvara
