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

/// An export of the packaging library, with the reference that keeps it loaded. A static reference would be dropped at
/// exit under a thread that is still in the call.
template <class Function>
struct PkgShimProc {
    platform::Module library;
    Function* call; ///< Null when there is no library or no such export.
};

template <class Function>
PkgShimProc<Function> getPkgShimProc(const char* name) {
    auto library = platform::Module::load(installedFile(getInstallRoot(true), u"pkgshim.dll"));
    auto* call = library.function<Function>(name);
    return {std::move(library), call};
}

std::u16string seekPackagedAppData() {
    std::u16string folder = readRegString(uR"(Software\Velbrisa\Suite\6.0\Common\uwp)", u"Appdata", true);
    if (!folder.empty())
        return folder;
    const auto appDataPath = getPkgShimProc<const char16_t*(int)>("appDataPath");
    const char16_t* answer = appDataPath.call ? appDataPath.call(0) : nullptr;
    return answer ? answer : u"";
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
