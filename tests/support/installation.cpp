#include "tests/support/installation.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace lumvara::test {

namespace fs = std::filesystem;

Installation::Installation(const Switches& switches) {
    write("marlo6/tav.dll", "");
    write("marlo6/cfgs/product.dat", encryptedFile(switches));
    writeSecrets(kConfigKey, kLogKey, kArchivePassword);
    writeUserRegistry("[Software\\Velbrisa\\Suite\\6.0\\Common]\nInstallRoot=" + path().string() + "\n");
    fs::create_directory(path() / "data");
    setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (path() / "data").c_str(), 1);
}

Installation::~Installation() {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(variable, "/nonexistent", 1);
}

fs::path Installation::install(const fs::path& file, const fs::path& name) const {
    fs::path copy = root() / (name.empty() ? file.filename() : name);
    fs::copy_file(file, copy);
    return copy;
}

void Installation::writeSecrets(std::string_view configKey, std::string_view logKey,
                                std::string_view archivePassword) const {
    std::ostringstream text;
    text << "[secrets]\nconfigKey=" << configKey << "\nlogKey=" << logKey << "\narchivePassword=" << archivePassword;
    write("marlo6/lumvara.ini", text.str());
}

std::string encrypted(std::string_view text) {
    const TempFolder folder;
    return outputOf("openssl enc -aes-256-ecb -a -A -K " + std::string(Installation::kConfigKey) + " -in '"
                    + folder.write("plain", text).string() + R"(' | tr -d '\n' | tr '+/=' '_\-.')");
}

std::string encryptedFile(const Switches& switches) {
    std::string content;
    for (const auto& [key, value] : switches) {
        const std::size_t slash = key.find('/');
        content +=
            '[' + key.substr(0, slash) + "]\n" + encrypted(key.substr(slash + 1)) + '=' + encrypted(value) + '\n';
    }
    return content;
}

std::string outputOf(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe))
        output += static_cast<char>(c);
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed after printing: " + output);
    return output;
}

} // namespace lumvara::test
