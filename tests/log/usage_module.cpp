// A module of the host's. Under the right name it receives usage events, which it notes, a line each, in the file
// "events" of the working folder, or ends the process on the spot if DIE_AT_EVENT is set. Under any other name it only
// shows that it is loaded.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::atomic<int> events;

std::string narrow(std::u16string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

extern "C" [[gnu::visibility("default")]] bool
_ruzuruz_mdcinfo_postGeneralEvent(const char16_t* name, const char16_t** keys, const char16_t** values, int count,
                                  std::intptr_t fifth, std::intptr_t sixth, int rate) {
    if (std::getenv("DIE_AT_EVENT"))
        std::_Exit(EXIT_SUCCESS);
    std::string line = narrow(name);
    for (int i = 0; i < count; ++i)
        line += ' ' + narrow(keys[i]) + '=' + narrow(values[i]);
    line += " (" + std::to_string(fifth) + ", " + std::to_string(sixth) + ", " + std::to_string(rate) + ")\n";
    std::ofstream("events", std::ios::app) << line;
    ++events;
    return true;
}

extern "C" [[gnu::visibility("default")]] int countEvents() {
    return events;
}
