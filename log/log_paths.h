// Where logs go and what they are called. What is cached is found once for a process and never destroyed, so any
// thread may ask at any time, also during exit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumvara {

// A log passes through these names: X.hlog, then X.hlog.tmp while X.hlogz.tmpz is written, then X.hlogz.
inline constexpr char16_t kLogSuffix[] = u".hlog";
inline constexpr char16_t kLogTempSuffix[] = u".tmp";
inline constexpr char16_t kArchiveSuffix[] = u".hlogz";
inline constexpr char16_t kArchiveTempSuffix[] = u".tmpz";

enum LogFileKind { LogFileKind_Log, LogFileKind_Archive, LogFileKind_Temporary, LogFileKind_Other };

LogFileKind classifyLogFile(std::u16string_view path);

/// Whether the text names something in a folder, rather than leading anywhere else.
bool isPlainName(std::u16string_view name);

std::u16string decimalText(std::int64_t number);
std::u16string getProcessIdText();

std::u16string getProductFolderName();

/// Empty when the user has no data folder. So are the paths in it, and then nothing is written anywhere.
std::u16string getLogDirectory();
const std::u16string& getCachedLogDirectory();
std::u16string pathInLogDirectory(std::u16string_view name);

/// The name of the host's executable, without folder and extension.
std::u16string getModuleBaseName();
const std::u16string& getCachedModuleBaseName();

/// Whether the process has loaded `name` + ".dll".
bool isModuleLoaded(std::u16string_view name);

/// The folder of this kind of host within the log directory.
std::u16string getAppFolderName();
const std::u16string& getCachedAppFolderName();

bool isKnownLogHost();   ///< It may write log files.
bool isCleanTimerHost(); ///< It keeps house some minutes after its start, and not only after a rotation.
bool isRescanHost();     ///< Its housekeeping rebuilds the indexes once a day.

/// The path, without a suffix, of a first log file made now. An empty stem stands for the executable's name.
std::u16string makeLogBaseName(std::u16string_view stem);

/// Whether there is a log of that base name, in any of its forms.
bool logFileExists(const std::u16string& base);

/// A free path for a new log. All logs of a process have the base name of the first.
bool makeUniqueLogFileName(std::u16string& path, std::u16string_view stem);

bool makeLogFileFolder(std::u16string_view filePath);

/// The file's name without folder and extension; empty for a path without a folder.
std::u16string getArchiveEntryName(std::u16string_view path);

} // namespace lumvara
