// One log line as it lies in the pool, in the memory ring and in the log files. docs/logging.md describes the format.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumvara {

static_assert(std::endian::native == std::endian::little, "records are stored as they lie in memory");

/// What a log file or the ring begins with, and what follows the last record.
inline constexpr std::string_view kLogStartMark = "HL20";
inline constexpr std::string_view kLogEndMark = "golh";

enum LogRecordState : std::uint8_t { LogRecordState_Filling = 0, LogRecordState_Complete = 0xFF };

enum LogRecordFlags : std::uint8_t {
    LogRecordFlag_Plain = 1,
    LogRecordFlag_Scrambled = 2,
    LogRecordFlag_Encrypted = 4,
};

/// The head of a record. Its text follows it.
struct LogRecord {
    std::uint8_t state;   ///< Accessed atomically: completing a record hands it to the writer thread.
    std::uint8_t flags;   ///< `LogRecordFlags`
    std::uint16_t length; ///< With this head.

    std::span<char> text() { return {reinterpret_cast<char*>(this + 1), length - sizeof *this}; }
    std::string_view bytes() const { return {reinterpret_cast<const char*>(this), length}; }
};
static_assert(sizeof(LogRecord) == 4);

/// False for null.
bool isLogRecordComplete(LogRecord* record);

/// Fills one block, which may be null. What does not fit is cut off silently, and a zero always follows the text.
class LogRecordWriter {
public:
    LogRecordWriter(LogRecord* block, std::size_t capacity) : m_record(block), m_capacity(capacity) {}

    /// False when there is no block.
    bool begin();
    void append(std::string_view text);
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
    void printList(const char* format, std::va_list values);
    void complete();

private:
    char* end() const { return reinterpret_cast<char*>(m_record) + m_record->length; }
    std::size_t room() const { return m_capacity - 1 - m_record->length; }
    void advance(std::size_t characters);

    LogRecord* m_record;
    std::size_t m_capacity;
};

/// Makes a complete record of one line. Any of the texts may be null.
void formatLogLine(LogRecordWriter& writer, int level, const char* file, int line, const char* function,
                   const char* module, const char* format, std::va_list values);

/// Scrambles the text in place, unless that has been done. False for null and for an encrypted record.
bool scrambleLogRecord(LogRecord* record);

/// Makes an encrypted copy, or leaves `out` empty for a record that is encrypted already. False without a logging key.
bool encryptLogRecord(LogRecord* record, std::vector<char>& out);

} // namespace lumvara
