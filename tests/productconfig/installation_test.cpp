// What depends on where the program stands. A copy of config_probe answers each question in a process of its own.
#include "tests/support/installation.h"

#include <gmock/gmock.h>

namespace lumvara {
namespace {

namespace fs = std::filesystem;
using test::Installation;

std::string ask(const fs::path& probe, const std::string& question) {
    return test::outputOf('\'' + probe.string() + "' " + question);
}

std::string registryWith(const fs::path& installRoot, const fs::path& locationRoot) {
    return "[Software\\Velbrisa\\Suite\\6.0\\Common]\nInstallRoot=" + installRoot.string()
           + "\n[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velbrisa Suite]\nLocationRoot="
           + locationRoot.string();
}

TEST(Installation, TheRootIsSoughtBesideTheHostThenInTheRegistry) {
    const Installation installation;
    const fs::path probe = installation.install(PROBE_FILE);
    const fs::path a = installation / "config", b = installation / "data", gone = installation / "gone";
    fs::path tooLong = a;
    while (tooLong.native().size() < 260)
        tooLong /= ".";

    installation.writeUserRegistry(registryWith(a, a));
    EXPECT_EQ(ask(probe, "root"), installation.root());
    fs::remove(installation.root() / "tav.dll");

    const struct {
        std::string user, machine;
        fs::path root;
    } rows[] = {
        {registryWith(a, b), registryWith(b, b), a / "marlo6"},
        {registryWith("", a), registryWith(b, a), b / "marlo6"},
        {registryWith(tooLong, a), registryWith(b, a), b / "marlo6"},
        {registryWith(gone, a), registryWith(b, b), a / "marlo6"},
        {"", registryWith(gone, b), b / "marlo6"},
        {registryWith(gone, gone), registryWith(a, a), ""},
        {registryWith(".", "."), "", ""},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        installation.writeUserRegistry(row.user);
        installation.writeMachineRegistry(row.machine);
        EXPECT_EQ(ask(probe, "root"), row.root) << row.user << "\n\n" << row.machine;
    }
}

TEST(Installation, TheLauncherBelongsToTheFolderOfItsVersion) {
    const Installation installation;
    fs::remove(installation.root() / "tav.dll");
    const fs::path launcher = installation.install(PROBE_FILE, "tavlaunch.exe");
    const fs::path misspelt = installation.install(PROBE_FILE, "TavLaunch.exe");
    installation.write("marlo6/tavlaunch.exe.version", "6.0.12.65535\n");
    installation.write("marlo6/TavLaunch.exe.version", "6.0.12.65535\n");
    const fs::path root = installation.root() / "6.0.12.65535/marlo6";
    fs::create_directories(root);
    EXPECT_EQ(ask(launcher, "root"), installation.root()) << "the registry goes first";

    installation.writeUserRegistry("");
    EXPECT_EQ(ask(launcher, "root"), root);
    EXPECT_EQ(ask(misspelt, "root"), "");
    fs::remove(root);
    EXPECT_EQ(ask(launcher, "root"), "");
}

TEST(Installation, AMalformedSecretIsAbsentAndLeavesTheOthers) {
    const Installation installation;
    const fs::path probe = installation.install(PROBE_FILE);
    const std::string key(Installation::kLogKey), password(Installation::kArchivePassword);
    EXPECT_EQ(ask(probe, "logging"), "on");
    EXPECT_EQ(ask(probe, "data"), installation.userDataRoot());

    for (const std::string& bad :
         {std::string(), key.substr(2), key + "00", key.substr(1) + 'g', '-' + key.substr(1)}) {
        installation.writeSecrets(bad, key, password);
        EXPECT_EQ(ask(probe, "secrets"), ',' + key + ',' + password) << bad;
        EXPECT_EQ(ask(probe, "logging"), "off") << bad;
    }
    for (const std::string& bad : {password.substr(1), password + 'x', password.substr(2) + "é"}) {
        installation.writeSecrets(key, "", bad);
        EXPECT_EQ(ask(probe, "secrets"), key + ",,") << bad;
    }
    EXPECT_EQ(ask(probe, "logging"), "off") << "under another key than that of the files";
    fs::remove(installation.root() / "lumvara.ini");
    EXPECT_EQ(ask(probe, "secrets"), ",,");
}

TEST(Installation, TheCommandsOfTheGuideSwitchLoggingOn) {
    const std::string guide = test::contentOf(GUIDE_FILE);
    const std::size_t start = guide.find('\n', guide.find("```sh"));
    const std::string commands = guide.substr(start, guide.find("```", start) - start);

    // The library takes either folder only as an absolute path, and the commands must agree with it.
    const struct {
        std::string environment;
        fs::path dataFolder;
    } rows[] = {
        {"unset XDG_CONFIG_HOME XDG_DATA_HOME", ".local/share/Velbrisa"},
        {R"(export XDG_CONFIG_HOME="$PWD/settings" XDG_DATA_HOME="$PWD/data")", "data/Velbrisa"},
        {"export XDG_CONFIG_HOME=settings XDG_DATA_HOME=data", ".local/share/Velbrisa"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.environment);
        const test::TempFolder home;
        home.write("commands", commands);
        fs::create_directory(home / "the lib");
        fs::copy_file(PROBE_FILE, home / "the lib/probe");
        const auto run = [&](const std::string& command) {
            return test::outputOf("cd '" + home.path().string() + "' && " + row.environment + " && "
                                  + R"(export HOME="$PWD" lib="$PWD/the lib" suite="$PWD/the suite" && )" + command);
        };

        EXPECT_EQ(run(R"("$lib/probe" logging)"), "off");
        run("sh -eu commands");
        EXPECT_EQ(run(R"("$lib/probe" logging)"), "on");
        EXPECT_EQ(run(R"("$lib/probe" data)"), home / row.dataFolder);
        const std::string secrets = run(R"("$lib/probe" secrets)");
        EXPECT_THAT(secrets, testing::MatchesRegex(".{64},.{64},.{15}"));
        EXPECT_EQ(fs::status(home / "the lib/lumvara.ini").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);

        run("bash -eu commands");
        EXPECT_EQ(run(R"("$lib/probe" secrets)"), secrets);
    }
}

} // namespace
} // namespace lumvara
