#pragma once

#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvara::test {

/// Pairs of "section/name" and value.
using Switches = std::vector<std::pair<std::string, std::string>>;

/// A real installation and its user, in a temporary folder:
///
///     marlo6/   the install root: tav.dll, lumvara.ini, cfgs/product.dat
///     config/   the user's settings, with a registry that names this installation
///     data/     the user's application data
///
/// lumvara reads its secrets from its own folder, so `install` the library, or the program that it is linked into, and
/// use that copy. While this object lives, its user is that of the process and of the programs that it starts. (One
/// that has the tests' `main` forgets the user again.)
class Installation : public TempFolder {
public:
    static constexpr std::string_view kConfigKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    static constexpr std::string_view kLogKey = "F0E1D2C3B4A5968778695A4B3C2D1E0FF0E1D2C3B4A5968778695A4B3C2D1E0F";
    static constexpr std::string_view kArchivePassword = "only;for=tests!";

    explicit Installation(const Switches& switches = {{"Support/WriteLog", "true"}});
    ~Installation();

    std::filesystem::path root() const { return path() / "marlo6"; }

    /// What `getUserDataRoot` answers.
    std::filesystem::path userDataRoot() const { return path() / "data/Velbrisa"; }

    /// Copies a file into the root, under another name if one is given, and gives the path of the copy.
    std::filesystem::path install(const std::filesystem::path& file, const std::filesystem::path& name = {}) const;

    /// Each of these replaces its file. An empty secret counts as absent.
    void writeSecrets(std::string_view configKey, std::string_view logKey, std::string_view archivePassword) const;
    void writeUserRegistry(std::string_view content) const { write("config/lumvara/registry.ini", content); }
    void writeMachineRegistry(std::string_view content) const { write("config/machine.ini", content); }
};

/// A name or a value as the configuration files store it, encrypted by the openssl command under `kConfigKey`.
std::string encrypted(std::string_view text);

/// The content of a configuration file.
std::string encryptedFile(const Switches& switches);

/// What a shell command prints. Throws when the command fails.
std::string outputOf(const std::string& command);

} // namespace lumvara::test
