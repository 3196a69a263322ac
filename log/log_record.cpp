#include "log/log_record.h"

#include "log/log.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "productconfig/secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace lumvara {
namespace {

/// Part of the file format, and no secret.
constexpr std::uint64_t kScrambleConstant = 0xB5A7'9CE3'D18F'C6ABULL;

constexpr std::array kLevelNames = {"Fatal", "Error", "Warning", "Info", "Debug", "Perform", "Last"};

void appendField(LogRecordWriter& writer, const char* text) {
    writer.append(text ? text : "");
    writer.append("\t");
}

} // namespace

bool isLogRecordComplete(LogRecord* record) {
    return record && std::atomic_ref(record->state).load() == LogRecordState_Complete;
}

bool LogRecordWriter::begin() {
    if (!m_record)
        return false;
    std::atomic_ref(m_record->state).store(LogRecordState_Filling, std::memory_order_relaxed);
    m_record->flags = LogRecordFlag_Plain;
    m_record->length = sizeof(LogRecord);
    return true;
}

void LogRecordWriter::append(std::string_view text) {
    advance(text.copy(end(), room()));
}

void LogRecordWriter::print(const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    printList(format, values);
    va_end(values);
}

void LogRecordWriter::printList(const char* format, std::va_list values) {
    const int wanted = std::vsnprintf(end(), room() + 1, format, values);
    // After an error, what came before the faulty conversion is kept.
    advance(wanted >= 0 ? wanted : std::find(end(), end() + room(), '\0') - end());
}

void LogRecordWriter::advance(std::size_t characters) {
    m_record->length += std::min(characters, room());
    *end() = '\0';
}

void LogRecordWriter::complete() {
    std::atomic_ref(m_record->state).store(LogRecordState_Complete);
}

void formatLogLine(LogRecordWriter& writer, int level, const char* file, int line, const char* function,
                   const char* module, const char* format, std::va_list values) {
    using namespace std::chrono;
    if (!writer.begin())
        return;
    const auto now = system_clock::now();
    const auto second = floor<seconds>(now);
    const std::tm time = platform::localTime(system_clock::to_time_t(second));
    writer.print("%4d-%02d-%02d %02d:%02d:%02d.%03d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour,
                 time.tm_min, time.tm_sec, static_cast<int>((now - second) / 1ms));
    writer.append("\t");
    appendField(writer, kLevelNames[level >= 0 && level < LogLevel_Last ? level : LogLevel_Last]);
    writer.print("%lu\t", static_cast<unsigned long>(platform::threadId()));
    if (file)
        writer.print("%s:%d\t", file, line);
    else
        writer.append("\t");
    appendField(writer, function);
    appendField(writer, module);
    if (format)
        writer.printList(format, values);
    writer.complete();
}

bool scrambleLogRecord(LogRecord* record) {
    if (!record)
        return false;
    if (record->flags & LogRecordFlag_Scrambled)
        return true;
    if (record->flags & LogRecordFlag_Encrypted)
        return false;
    const std::span<char> text = record->text();
    std::uint64_t unit = 0;
    for (std::size_t at = 0; at + sizeof unit <= text.size(); at += sizeof unit) {
        std::memcpy(&unit, &text[at], sizeof unit);
        unit ^= kScrambleConstant;
        std::memcpy(&text[at], &unit, sizeof unit);
    }
    record->flags |= LogRecordFlag_Scrambled;
    return true;
}

bool encryptLogRecord(LogRecord* record, std::vector<char>& out) {
    out.clear();
    if (!record)
        return false;
    if (record->flags & LogRecordFlag_Encrypted)
        return true;
    const auto key = logKey();
    if (!key)
        return false;
    const auto length = static_cast<std::int32_t>(record->text().size());
    out.resize(sizeof(LogRecord) + aesEncryptedLength(length));
    if (!aesEncrypt(key->data(), record->text().data(), &out[sizeof(LogRecord)], length))
        return false;
    const LogRecord head{LogRecordState_Complete, static_cast<std::uint8_t>(record->flags | LogRecordFlag_Encrypted),
                         static_cast<std::uint16_t>(out.size())};
    std::memcpy(out.data(), &head, sizeof head);
    return true;
}

} // namespace lumvara
