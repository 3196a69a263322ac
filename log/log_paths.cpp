#include "log/log_paths.h"

#include "log/cached.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/local_time.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "productconfig/product_config.h"

#include <algorithm>
#include <ctime>

namespace lumvara {
namespace {

constexpr char16_t kSuiteExecutable[] = u"omn";
constexpr char16_t kQuietHost[] = u"quiethost";
constexpr char16_t kUnknown[] = u"unknown";

/// The suite's programs share one executable, and are told apart by the first of these modules that is loaded.
struct SuiteProgram {
    const char16_t* folder;
    const char16_t* module;
    bool cleanTimer = false;
    bool rescan = false;
};

constexpr SuiteProgram kSuitePrograms[] = {
    {.folder = u"omnsync", .module = u"omnsynclib", .cleanTimer = true, .rescan = true},
    {.folder = u"omn", .module = u"omncore", .cleanTimer = true, .rescan = true},
    {.folder = u"qal", .module = u"qalcore", .cleanTimer = true, .rescan = true},
    {.folder = u"vep", .module = u"vepcore", .cleanTimer = true, .rescan = true},
    {.folder = u"omndoc", .module = u"doccore"},
    {.folder = u"omnfix", .module = u"fixcore"},
    {.folder = u"halcyon", .module = u"vhalcyon", .cleanTimer = true},
    {.folder = u"pagepaint", .module = u"pagehost"},
    {.folder = u"shellview", .module = u"scriptview"},
};

bool hostHas(bool SuiteProgram::*duty) {
    return std::ranges::any_of(kSuitePrograms, [duty](const SuiteProgram& program) {
        return program.*duty && program.folder == getCachedAppFolderName();
    });
}

} // namespace

LogFileKind classifyLogFile(std::u16string_view path) {
    if (path.ends_with(kLogSuffix))
        return LogFileKind_Log;
    if (path.ends_with(kArchiveSuffix))
        return LogFileKind_Archive;
    if (path.ends_with(kLogTempSuffix) || path.ends_with(kArchiveTempSuffix))
        return LogFileKind_Temporary;
    return LogFileKind_Other;
}

bool isPlainName(std::u16string_view name) {
    // Tabs and line feeds would break an index line.
    constexpr char16_t kForbidden[] = {u'/', u'\\', u'\t', u'\n', u'\0'};
    return !name.empty() && name != u"." && name != u".." && std::ranges::find_first_of(name, kForbidden) == name.end();
}

std::u16string decimalText(std::int64_t number) {
    return utf8ToUtf16(std::to_string(number));
}

std::u16string getProcessIdText() {
    return decimalText(platform::processId());
}

std::u16string getProductFolderName() {
    return u"marlo6";
}

std::u16string getLogDirectory() {
    const std::u16string root = getUserDataRoot();
    return root.empty() ? root : platform::joinPath(root, getProductFolderName()) + u"/log";
}

const std::u16string& getCachedLogDirectory() {
    static constinit Cached<std::u16string> directory;
    return directory.get(getLogDirectory);
}

std::u16string pathInLogDirectory(std::u16string_view name) {
    const std::u16string& directory = getCachedLogDirectory();
    return directory.empty() ? directory : platform::joinPath(directory, name);
}

std::u16string getModuleBaseName() {
    std::u16string name = getArchiveEntryName(platform::executablePath());
    return isPlainName(name) ? name : std::u16string();
}

const std::u16string& getCachedModuleBaseName() {
    static constinit Cached<std::u16string> name;
    return name.get(getModuleBaseName);
}

bool isModuleLoaded(std::u16string_view name) {
    return !name.empty() && platform::Module::findLoaded(std::u16string(name) + u".dll");
}

std::u16string getAppFolderName() {
    const std::u16string& executable = getCachedModuleBaseName();
    if (executable == kSuiteExecutable) {
        for (const SuiteProgram& program : kSuitePrograms) {
            if (isModuleLoaded(program.module))
                return program.folder;
        }
        return u"omnsuite";
    }
    if (!isModuleLoaded(u"vozive"))
        return kQuietHost;
    return executable.empty() ? kUnknown : executable;
}

const std::u16string& getCachedAppFolderName() {
    static constinit Cached<std::u16string> folder;
    return folder.get(getAppFolderName);
}

bool isKnownLogHost() {
    return getCachedAppFolderName() != kQuietHost;
}

bool isCleanTimerHost() {
    return hostHas(&SuiteProgram::cleanTimer);
}

bool isRescanHost() {
    return hostHas(&SuiteProgram::rescan);
}

std::u16string makeLogBaseName(std::u16string_view stem) {
    const std::u16string folder = pathInLogDirectory(getCachedAppFolderName());
    if (folder.empty())
        return {};
    if (stem.empty())
        stem = getCachedModuleBaseName();

    // Names sort by age.
    const std::tm now = platform::localTime(std::time(nullptr));
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M_", &now);
    return platform::joinPath(folder, utf8ToUtf16(stamp)).append(stem.empty() ? kUnknown : stem) + u'_'
           + getProcessIdText();
}

bool logFileExists(const std::u16string& base) {
    // In the order in which a log takes these names, so that one that is being compressed is not missed.
    const std::u16string log = base + kLogSuffix;
    const std::u16string archive = base + kArchiveSuffix;
    return platform::fileExists(log) || platform::fileExists(log + kLogTempSuffix)
           || platform::fileExists(archive + kArchiveTempSuffix) || platform::fileExists(archive);
}

bool makeUniqueLogFileName(std::u16string& path, std::u16string_view stem) {
    static constinit Cached<std::u16string> firstName;
    const std::u16string& base = firstName.get([stem] { return makeLogBaseName(stem); });
    if (base.empty())
        return false;
    std::u16string name = base;
    for (int counter = 1; logFileExists(name); ++counter)
        name = base + u'_' + decimalText(counter);
    path = name + kLogSuffix;
    return true;
}

bool makeLogFileFolder(std::u16string_view filePath) {
    return platform::makeDirectories(platform::folderOf(filePath));
}

std::u16string getArchiveEntryName(std::u16string_view path) {
    const std::u16string_view name = platform::fileNameOf(path);
    return name == path ? std::u16string() : std::u16string(name.substr(0, name.rfind(u'.')));
}

} // namespace lumvara
