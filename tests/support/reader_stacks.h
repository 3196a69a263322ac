#pragma once

#include <cstddef>

namespace lumvara::test {

/// How many stacks for reading graph files the library holds mapped in this process: writable mappings of 2 MiB and a
/// page, each just above a guard of 64 KiB. Outside a call, these are the stacks that it keeps.
int readerStacks();

/// What those stacks hold resident, in bytes.
std::size_t residentInReaderStacks();

} // namespace lumvara::test
