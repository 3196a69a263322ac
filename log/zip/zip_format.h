// The records of a zip file as APPNOTE lays them out: one volume, 32-bit sizes and offsets.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumvara::zip {

enum EntryFlag : std::uint16_t {
    EntryFlag_Encrypted = 1 << 0,
    EntryFlag_MaximumCompression = 1 << 1,
    EntryFlag_DataDescriptor = 1 << 3, ///< The CRC and the sizes follow the data.
    EntryFlag_Utf8Name = 1 << 11,
};

enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };

/// What the headers say about one entry.
struct Entry {
    std::string name;
    platform::FileInfo source;
    Method method = Method::Deflated;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0; ///< With the encryption header.
    std::uint32_t size = 0;
    std::uint32_t offset = 0; ///< Of the local header.
};

/// The date in the high half and the time of day in the low one, in UTC. A time outside the years 1980 to 2107 becomes
/// the nearest that the format can hold.
std::uint32_t fileTimeToDosTime(std::int64_t secondsSince1970);

using Record = std::vector<std::uint8_t>;

Record localHeader(const Entry& entry);
Record dataDescriptor(const Entry& entry);
Record centralHeader(const Entry& entry);
Record endRecord(std::uint16_t entryCount, std::uint32_t directorySize, std::uint32_t directoryOffset);

} // namespace lumvara::zip
