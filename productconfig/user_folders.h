// The user's folders. Each answer is empty when there is no such folder.
#pragma once

#include <string>

namespace lumvara {

enum SpecialFolder {
    SpecialFolder_Programs = 2,
    SpecialFolder_Documents = 5,
    SpecialFolder_Desktop = 16,
    SpecialFolder_AppData = 26,
    SpecialFolder_LocalAppData = 28,
    SpecialFolder_CommonAppData = 35,
    SpecialFolder_ProgramFiles = 38,
    SpecialFolder_Profile = 40,
    SpecialFolder_CommonFiles = 43,
    SpecialFolder_CommonDocuments = 46,
};

/// The folder for application data, of a packaged install or an ordinary one. Once found, it is remembered.
std::u16string getAppDataFolder();

/// A folder of the session's user, from the registry if the installation asks for that. Otherwise the system answers,
/// which knows only `SpecialFolder_AppData`.
std::u16string getSpecialFolder(SpecialFolder folder);

/// Expands environment variables. An empty value is read up to `attempts` times, a tenth of a second apart.
std::u16string getSpecialFolderFromRegistry(SpecialFolder folder, int attempts);

bool isPackagedProcess();

/// From the registry, else from the installation's packaging library. Once found, it is remembered.
std::u16string getPackagedAppData();

/// Stands for an export of any type.
using PkgShimExport = void();

/// An export of the installation's packaging library, or null. The library is loaded by the first call that finds it,
/// and stays loaded until this library unloads; each export's answer, null included, is kept as long. A library that
/// cannot be loaded is tried again by the next call. Safe on any thread.
PkgShimExport* findPkgShimExport(const char* name);

/// `findPkgShimExport` as a function of the type that the export has.
template <class Function>
Function* getPkgShimProc(const char* name) {
    return reinterpret_cast<Function*>(findPkgShimExport(name));
}

} // namespace lumvara
