// Plain C only: a symbol of the C++ library's that is unique in the process would keep this file from being unloaded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Counts its loads in the environment, which outlasts an unload.
[[gnu::constructor]] void countLoad() {
    const char* loads = std::getenv("SHIM_LOADS");
    char count[16];
    std::snprintf(count, sizeof count, "%d", (loads ? std::atoi(loads) : 0) + 1);
    setenv("SHIM_LOADS", count, 1);
}

// With SHIM_SIGNAL set to a descriptor, says on it that a call has begun, and takes a while to answer.
extern "C" [[gnu::visibility("default")]] const char16_t* appDataPath(int kind) {
    if (const char* signal = std::getenv("SHIM_SIGNAL")) {
        const char begun = 1;
        if (write(std::atoi(signal), &begun, 1) == 1)
            usleep(200'000);
    }
    return kind == 0 && !std::getenv("SHIM_HAS_NO_ANSWER") ? u"/from/shim" : nullptr;
}
