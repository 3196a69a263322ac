#include <cstdlib>

extern "C" [[gnu::visibility("default")]] const char16_t* appDataPath(int kind) {
    return kind == 0 && !std::getenv("SHIM_HAS_NO_ANSWER") ? u"/from/shim" : nullptr;
}
