// Plain C only: a symbol of the C++ library's that is unique in the process would keep this file from being unloaded.
#include <cstdio>
#include <cstdlib>

// Counts its loads in the environment, which outlasts an unload.
[[gnu::constructor]] void countLoad() {
    const char* loads = std::getenv("SHIM_LOADS");
    char count[16];
    std::snprintf(count, sizeof count, "%d", (loads ? std::atoi(loads) : 0) + 1);
    setenv("SHIM_LOADS", count, 1);
}

extern "C" [[gnu::visibility("default")]] const char16_t* appDataPath(int kind) {
    return kind == 0 && !std::getenv("SHIM_HAS_NO_ANSWER") ? u"/from/shim" : nullptr;
}
