// Where the suite is installed, and which build it is.
#pragma once

#include <string>
#include <string_view>

namespace lumvara {

/// The folder of the host's executable; empty when it cannot be found.
std::u16string getExeDirectory();

/// The version of a program as "1.2.3.4"; empty when it has none.
std::u16string getFileVersion(std::u16string_view path);

/// The absolute folder that holds the product; empty when there is no installation. It is sought anew on each call:
/// beside the host, then through the registry, then beside the suite's launcher.
std::u16string getInstallRoot(bool impersonate);

/// The path of a file of the installation. Without a root it is empty and names no file, since a file of that name at
/// the top of the file system is not ours.
std::u16string installedFile(std::u16string_view root, std::u16string_view name);

/// Empty without a setup file.
std::u16string readSetupBuildId();

/// "0.0.0.0" without a setup file. `getSetupVersion` remembers its first answer.
std::u16string readSetupVersion();
std::u16string getSetupVersion();

} // namespace lumvara
