#include "tests/support/reader_stacks.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace lumvara::test {

int readerStacks() {
    std::ifstream maps("/proc/self/maps");
    int stacks = 0;
    std::uintptr_t guardEnd = 0;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, permissions) != 3)
            continue;
        const std::string_view kind = permissions;
        stacks += kind == "rw-p" && start == guardEnd && end - start == (std::uintptr_t{2} << 20) + 4096 ? 1 : 0;
        guardEnd = kind == "---p" && end - start == std::uintptr_t{64} << 10 ? end : 0;
    }
    return stacks;
}

} // namespace lumvara::test
