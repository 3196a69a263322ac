#include "productconfig/user_folders.h"

#include "platform/environment.h"
#include "platform/identity.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "productconfig/config_values.h"
#include "productconfig/installation.h"
#include "productconfig/lasting.h"
#include "productconfig/registry.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace lumvara {
namespace {

constexpr int kRegistryAttempts = 10;
constexpr std::chrono::milliseconds kRegistryPause(100);

constexpr std::u16string_view kShellFoldersKey =
    uR"(Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders)";
constexpr std::u16string_view kProfileListKey = uR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";
constexpr std::u16string_view kCurrentVersionKey = uR"(SOFTWARE\Microsoft\Windows\CurrentVersion)";

struct FolderRow {
    SpecialFolder folder;
    std::u16string (*hive)();
    std::u16string_view key;
    std::u16string_view value;
    std::u16string_view fixedText = {};
};

constexpr FolderRow kFolderTable[] = {
    {SpecialFolder_AppData, platform::userHive, kShellFoldersKey, u"AppData"},
    {SpecialFolder_Documents, platform::userHive, kShellFoldersKey, u"Personal"},
    {SpecialFolder_Desktop, platform::userHive, kShellFoldersKey, u"Desktop"},
    {SpecialFolder_Profile, platform::userHive, {}, {}, u"%USERPROFILE%"},
    {SpecialFolder_LocalAppData, platform::userHive, kShellFoldersKey, u"Local AppData"},
    {SpecialFolder_Programs, platform::userHive, kShellFoldersKey, u"Programs"},
    {SpecialFolder_CommonDocuments, platform::machineHive, kShellFoldersKey, u"Common Documents"},
    {SpecialFolder_CommonAppData, platform::machineHive, kProfileListKey, u"ProgramData"},
    {SpecialFolder_CommonFiles, platform::machineHive, kCurrentVersionKey, u"CommonFilesDir"},
    {SpecialFolder_ProgramFiles, platform::machineHive, kCurrentVersionKey, u"ProgramFilesDir"},
};

/// Guards the packaging library's record and the holds on it. It has no destructor, so that a call during exit still
/// finds it.
constinit std::mutex pkgShimMutex;

/// Set under the lock when the record has gone, at unload or exit.
constinit bool pkgShimUnloaded = false;

/// The holds on exports that have not ended yet, counted under the lock.
constinit int pkgShimHolds = 0;

/// The installation's packaging library, with the address of each export that was asked for, found or not. The library
/// is loaded on first need and stays until this library unloads: one with threads or state of its own must not be
/// unloaded under them.
struct PkgShimRecord {
    std::u16string path = installedFile(getInstallRoot(true), u"pkgshim.dll");
    platform::Module library;
    std::map<std::string, PkgShimExport*, std::less<>> exports;

    PkgShimRecord() = default;
    PkgShimRecord(const PkgShimRecord&) = delete;
    PkgShimRecord& operator=(const PkgShimRecord&) = delete;

    /// The members, the library among them, go once the lock is released, and nobody who takes it after that looks at
    /// them. A thread still inside the library, as one may be at exit, would return into code that is gone, so then the
    /// library stays for the rest of the process.
    ~PkgShimRecord() {
        const std::lock_guard lock(pkgShimMutex);
        pkgShimUnloaded = true;
        if (pkgShimHolds > 0)
            std::move(library).keepLoaded();
    }
};

} // namespace

PkgShimHold::~PkgShimHold() {
    if (m_address) {
        const std::lock_guard lock(pkgShimMutex);
        --pkgShimHolds;
    }
}

PkgShimHold findPkgShimExport(const char* name) {
    const std::lock_guard lock(pkgShimMutex);
    if (pkgShimUnloaded)
        return {};
    static PkgShimRecord record;
    auto kept = record.exports.find(name);
    if (kept == record.exports.end()) {
        if (!record.library)
            record.library = platform::Module::load(record.path);
        if (!record.library)
            return {}; // tried again next time
        kept = record.exports.emplace(name, record.library.function<PkgShimExport>(name)).first;
    }
    pkgShimHolds += kept->second != nullptr;
    return PkgShimHold(kept->second);
}

namespace {

std::u16string seekPackagedAppData() {
    std::u16string folder = readRegString(uR"(Software\Velbrisa\Suite\6.0\Common\uwp)", u"Appdata", true);
    if (!folder.empty())
        return folder;
    // The answer may lie in the library's memory, so it is copied while the library is held.
    const auto appDataPath = getPkgShimProc<const char16_t*(int)>("appDataPath");
    const char16_t* answer = appDataPath.get() ? appDataPath.get()(0) : nullptr;
    folder = answer ? answer : u"";
    return folder;
}

} // namespace

std::u16string getAppDataFolder() {
    static constinit LastingPath folder;
    return getOnceFound(
        folder, [] { return isPackagedProcess() ? getPackagedAppData() : getSpecialFolder(SpecialFolder_AppData); });
}

std::u16string getSpecialFolder(SpecialFolder folder) {
    const auto guard = impersonateSessionUser();
    if (getProductBool(u"Support/GetWinSpecialFoldersFromReg"))
        return getSpecialFolderFromRegistry(folder, kRegistryAttempts);
    return folder == SpecialFolder_AppData ? platform::applicationDataFolder() : std::u16string();
}

std::u16string getSpecialFolderFromRegistry(SpecialFolder folder, int attempts) {
    const auto* row = std::ranges::find(kFolderTable, folder, &FolderRow::folder);
    if (row == std::end(kFolderTable))
        return {};
    if (!row->fixedText.empty())
        return platform::expandEnvironment(row->fixedText);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kRegistryPause);
        if (const auto text = readRegStringFrom(row->hive(), row->key, row->value); text && !text->empty())
            return platform::expandEnvironment(*text);
    }
    return {};
}

bool isPackagedProcess() {
    static constinit Lasting<bool> packaged;
    return packaged.get(platform::hasPackageIdentity);
}

std::u16string getPackagedAppData() {
    static constinit LastingPath folder;
    return getOnceFound(folder, seekPackagedAppData);
}

} // namespace lumvara
