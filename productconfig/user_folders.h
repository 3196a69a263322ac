// The user's folders. Each answer is empty when there is no such folder.
#pragma once

#include <string>
#include <utility>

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

/// An export of the installation's packaging library, or null, with a hold on the library. While a hold on an export
/// lasts, the library stays loaded, even when this library unloads or the process exits meanwhile, so keep it while
/// the export runs and while its answer is read. Safe on any thread.
class PkgShimHold {
public:
    PkgShimHold() = default;
    PkgShimHold(PkgShimHold&& other) noexcept : m_address(std::exchange(other.m_address, nullptr)) {}
    PkgShimHold& operator=(PkgShimHold other) noexcept {
        std::swap(m_address, other.m_address);
        return *this;
    }
    ~PkgShimHold();

    PkgShimExport* address() const { return m_address; }

private:
    friend PkgShimHold findPkgShimExport(const char* name);
    explicit PkgShimHold(PkgShimExport* found) : m_address(found) {}

    PkgShimExport* m_address = nullptr;
};

/// The library is loaded by the first call that finds it, and stays loaded until this library unloads, or for the rest
/// of the process when a hold outlasts that; each export's answer, null included, is kept as long. A library that
/// cannot be loaded is tried again by the next call.
PkgShimHold findPkgShimExport(const char* name);

/// `findPkgShimExport` for an export of the type `Function`.
template <class Function>
class PkgShimProc {
public:
    explicit PkgShimProc(PkgShimHold hold) : m_hold(std::move(hold)) {}

    /// Null when there is no such export.
    Function* get() const { return reinterpret_cast<Function*>(m_hold.address()); }

private:
    PkgShimHold m_hold;
};

template <class Function>
PkgShimProc<Function> getPkgShimProc(const char* name) {
    return PkgShimProc<Function>(findPkgShimExport(name));
}

} // namespace lumvara
