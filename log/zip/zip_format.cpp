#include "log/zip/zip_format.h"

#include <algorithm>
#include <chrono>

namespace lumvara::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;

constexpr std::uint16_t kVersionMadeBy = 0x0B17;
constexpr std::uint16_t kVersionNeeded = 20;

/// The extended timestamp, our only extra field. Its flags name all three times even in the central directory, which
/// holds just the first.
constexpr std::uint16_t kTimestampId = 0x5455;
constexpr std::uint8_t kTimestampFlags = 7;

/// A Unix mode in the high half, DOS attributes (archive, read-only) in the low byte.
constexpr std::uint32_t kWritableFileAttributes = 0x8180'0020;
constexpr std::uint32_t kReadOnlyFileAttributes = 0x8100'0021;

/// Appends the low bytes of a value, lowest first.
template <int Bytes>
void put(Record& record, std::uint64_t value) {
    for (int i = 0; i < Bytes; ++i)
        record.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

Record timestampField(std::initializer_list<std::int64_t> times) {
    Record field;
    put<2>(field, kTimestampId);
    put<2>(field, 1 + 4 * times.size());
    put<1>(field, kTimestampFlags);
    for (const std::int64_t time : times)
        put<4>(field, time);
    return field;
}

void putCrcAndSizes(Record& record, const Entry& entry) {
    put<4>(record, entry.crc);
    put<4>(record, entry.compressedSize);
    put<4>(record, entry.size);
}

/// The run of fields that the local and the central header have in common.
void putSharedFields(Record& record, const Entry& entry, const Record& extraField) {
    put<2>(record, kVersionNeeded);
    put<2>(record, entry.flags);
    put<2>(record, static_cast<std::uint16_t>(entry.method));
    put<4>(record, fileTimeToDosTime(entry.source.modified));
    putCrcAndSizes(record, entry);
    put<2>(record, entry.name.size());
    put<2>(record, extraField.size());
}

void putNameAndExtraField(Record& record, const Entry& entry, const Record& extraField) {
    record.insert(record.end(), entry.name.begin(), entry.name.end());
    record.insert(record.end(), extraField.begin(), extraField.end());
}

} // namespace

std::uint32_t fileTimeToDosTime(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    constexpr sys_seconds kFirst = sys_days(1980y / January / 1);
    constexpr sys_seconds kLast = sys_days(2108y / January / 1) - 1s;
    const sys_seconds moment = std::clamp(sys_seconds(seconds(secondsSince1970)), kFirst, kLast);
    const sys_days midnight = floor<days>(moment);
    const year_month_day date(midnight);
    const hh_mm_ss time(moment - midnight);

    const std::uint32_t dosDate = (int(date.year()) - 1980) << 9 | unsigned(date.month()) << 5 | unsigned(date.day());
    const std::uint32_t dosTime = time.hours().count() << 11 | time.minutes().count() << 5 | time.seconds().count() / 2;
    return dosDate << 16 | dosTime;
}

Record localHeader(const Entry& entry) {
    const Record times = timestampField({entry.source.modified, entry.source.accessed, entry.source.created});
    Record record;
    put<4>(record, kLocalHeaderSignature);
    putSharedFields(record, entry, times);
    putNameAndExtraField(record, entry, times);
    return record;
}

Record dataDescriptor(const Entry& entry) {
    Record record;
    put<4>(record, kDataDescriptorSignature);
    putCrcAndSizes(record, entry);
    return record;
}

Record centralHeader(const Entry& entry) {
    const Record times = timestampField({entry.source.modified});
    Record record;
    put<4>(record, kCentralHeaderSignature);
    put<2>(record, kVersionMadeBy);
    putSharedFields(record, entry, times);
    put<2>(record, 0); // comment length
    put<2>(record, 0); // first disk
    put<2>(record, 0); // internal attributes
    put<4>(record, entry.source.readOnly ? kReadOnlyFileAttributes : kWritableFileAttributes);
    put<4>(record, entry.offset);
    putNameAndExtraField(record, entry, times);
    return record;
}

Record endRecord(std::uint16_t entryCount, std::uint32_t directorySize, std::uint32_t directoryOffset) {
    Record record;
    put<4>(record, kEndRecordSignature);
    put<2>(record, 0);          // this disk
    put<2>(record, 0);          // the disk with the directory
    put<2>(record, entryCount); // on this disk
    put<2>(record, entryCount); // in all
    put<4>(record, directorySize);
    put<4>(record, directoryOffset);
    put<2>(record, 0); // comment length
    return record;
}

} // namespace lumvara::zip
