/*
 * Finds the library's reader stacks by the shape of their mappings in /proc/self/maps, then counts
 * them or sums their resident pages.
 */
#include "tests/support/reader_stacks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace lumvara::test {

namespace {

struct Region {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

// Relies on the maps being listed by address. guardEnd is the end of the preceding mapping if that
// was a guard, else 0, so only a direct neighbour matches: a guard at 0x10000-0x20000 must be
// followed by a stack at 0x20000-0x221000.
std::vector<Region> readerStackRegions() {
    std::ifstream maps("/proc/self/maps");
    std::vector<Region> stacks;
    std::uintptr_t guardEnd = 0;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, permissions) != 3)
            continue;
        const std::string_view kind = permissions;
        if (kind == "rw-p" && start == guardEnd && end - start == (std::uintptr_t{2} << 20) + 4096)
            stacks.push_back({start, end});
        guardEnd = kind == "---p" && end - start == std::uintptr_t{64} << 10 ? end : 0;
    }
    return stacks;
}

} // namespace

int readerStacks() {
    return static_cast<int>(readerStackRegions().size());
}

std::size_t residentInReaderStacks() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t resident = 0;
    for (const Region& stack : readerStackRegions()) {
        // mincore fills one byte per page, whose lowest bit says whether it is resident; 4 KiB
        // pages give 513 entries. A region it cannot query adds nothing.
        std::vector<unsigned char> pages((stack.end - stack.start) / page);
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        if (mincore(reinterpret_cast<void*>(stack.start), stack.end - stack.start, pages.data()) != 0)
            continue;
        for (const unsigned char flags : pages)
            resident += (flags & 1) != 0 ? page : 0;
    }
    return resident;
}

} // namespace lumvara::test
