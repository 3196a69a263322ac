#include "productconfig/installation.h"

#include "platform/file.h"
#include "platform/file_version.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/unicode.h"
#include "productconfig/lasting.h"
#include "productconfig/registry.h"

#include <cstdio>

namespace lumvara {
namespace {

constexpr std::u16string_view kProductFolder = u"marlo6";
constexpr std::u16string_view kUninstallKey = uR"(Software\Microsoft\Windows\CurrentVersion\Uninstall\Velbrisa Suite)";

constexpr std::size_t kMaxVersionLength = 43;

std::u16string formatVersion(unsigned major, unsigned minor, unsigned patch, unsigned build) {
    char text[kMaxVersionLength + 1];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", major, minor, patch, build);
    return utf8ToUtf16(text);
}

/// A relative path would let the host's working folder choose the installation.
bool existsAtFixedPlace(std::u16string_view path) {
    return platform::isAbsolutePath(path) && platform::pathExists(path);
}

platform::Profile readSetupFile() {
    return platform::Profile(installedFile(getInstallRoot(true), u"cfgs/setup.cfg"));
}

} // namespace

std::u16string getExeDirectory() {
    return std::u16string(platform::folderOf(platform::executablePath()));
}

std::u16string getFileVersion(std::u16string_view path) {
    const auto version = platform::readFileVersion(path);
    if (!version)
        return {};
    const auto [major, minor, patch, build] = *version;
    return formatVersion(major, minor, patch, build);
}

std::u16string getInstallRoot(bool impersonate) {
    std::u16string hostFolder = getExeDirectory();
    if (platform::pathExists(installedFile(hostFolder, u"tav.dll")))
        return hostFolder;

    std::u16string suite = readRegString(kCommonKey, u"InstallRoot", impersonate);
    if (!existsAtFixedPlace(suite))
        suite = readRegString(kUninstallKey, u"LocationRoot", impersonate);
    if (existsAtFixedPlace(suite))
        return platform::joinPath(suite, kProductFolder);

    // The launcher stands beside one folder for each installed version, and belongs to that of its own.
    const std::u16string host = platform::executablePath();
    if (platform::fileNameOf(host) == u"tavlaunch.exe") {
        std::u16string root = installedFile(hostFolder, platform::joinPath(getFileVersion(host), kProductFolder));
        if (platform::pathExists(root))
            return root;
    }
    return {};
}

std::u16string installedFile(std::u16string_view root, std::u16string_view name) {
    return root.empty() ? std::u16string() : platform::joinPath(root, name);
}

std::u16string readSetupBuildId() {
    return readSetupFile().text(u"Info", u"BuildId").substr(0, kMaxSettingLength);
}

std::u16string readSetupVersion() {
    const platform::Profile setup = readSetupFile();
    const auto part = [&](std::u16string_view name) { return setup.number(u"Version", name); };
    return formatVersion(part(u"MajorVersion"), part(u"FirstVersion"), part(u"SecondVersion"), part(u"Version"));
}

std::u16string getSetupVersion() {
    static constinit Lasting<FixedText<kMaxVersionLength>> version;
    return std::u16string(version.get(readSetupVersion).view());
}

} // namespace lumvara
