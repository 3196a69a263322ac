#include "platform/module.h"
#include "productconfig/installation.h"
#include "productconfig/product_config.h"
#include "productconfig/registry.h"
#include "productconfig/secrets.h"
#include "productconfig/user_folders.h"
#include "tests/productconfig/identity.h"
#include "tests/support/installation.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace lumvara {
namespace {

using test::identity;
using test::inOwnProcess;
using test::Installation;

const std::string kShellFolders = "\n[Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n";

void addToUserRegistry(const Installation& installation, const std::string& text) {
    std::ofstream(installation / "config/lumvara/registry.ini", std::ios::app) << text;
}

TEST(UserFolders, OnlyAFolderThatWasFoundIsRemembered) {
    inOwnProcess([] {
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(getUserDataRoot(), u"");
        for (const char* folder : {"/first", "/second"}) {
            setenv("XDG_DATA_HOME", folder, 1);
            EXPECT_EQ(getUserDataRoot(), u"/first/Velbrisa");
        }
    });
}

TEST(UserFolders, TheInstallationCanTakeThemFromTheRegistry) {
    inOwnProcess([] {
        const Installation installation(test::Switches{{"Support/GetWinSpecialFoldersFromReg", "true"}});
        setenv("HOME", "/home", 1);
        unsetenv("USERPROFILE");
        addToUserRegistry(installation, kShellFolders + "AppData=%UNKNOWN%/a\nPersonal=%USERPROFILE%/b\nDesktop=/c\n"
                                            + "Local AppData=/d\nPrograms=/e\nCommon Documents=/wrong");
        installation.writeMachineRegistry(
            kShellFolders + "Common Documents=/f\nDesktop=/wrong\n"
            + "[SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\nProgramData=/g\n"
            + "[SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\nCommonFilesDir=/h\nProgramFilesDir=/i");
        const std::pair<int, std::u16string> rows[] = {
            {26, u"%UNKNOWN%/a"}, {5, u"/home/b"}, {16, u"/c"}, {40, u"/home"}, {28, u"/d"}, {2, u"/e"},
            {46, u"/f"},          {35, u"/g"},     {43, u"/h"}, {38, u"/i"},    {3, u""}};
        for (const auto& [id, folder] : rows)
            EXPECT_EQ(getSpecialFolder(static_cast<SpecialFolder>(id)), folder) << id;
        EXPECT_EQ(getUserDataRoot(), u"") << "a relative folder is none";

        installation.writeUserRegistry("");
        EXPECT_EQ(getSpecialFolderFromRegistry(SpecialFolder_Desktop, 2), u"");
    });
}

TEST(UserFolders, APackagedInstallAsksItsLibraryUntilItAnswers) {
    inOwnProcess([] {
        const Installation installation;
        identity.packaged = true;
        EXPECT_EQ(getUserDataRoot(), u"");
        installation.install(SHIM_FILE, "pkgshim.dll");
        setenv("SHIM_HAS_NO_ANSWER", "1", 1);
        EXPECT_EQ(getUserDataRoot(), u"");
        unsetenv("SHIM_HAS_NO_ANSWER");
        EXPECT_EQ(getUserDataRoot(), u"/from/shim/Velbrisa");
        EXPECT_TRUE(platform::Module::findLoaded(u"pkgshim.dll"));
        EXPECT_STREQ(std::getenv("SHIM_LOADS"), "1");
    });
}

TEST(UserFolders, ThePackagingLibraryIsLoadedOnceAndKeptWithEachAnswer) {
    using AppDataPath = const char16_t*(int);
    inOwnProcess([] {
        const Installation installation;
        EXPECT_EQ(getPkgShimProc<AppDataPath>("appDataPath").get(), nullptr);
        const auto shim = installation.install(SHIM_FILE, "pkgshim.dll");

        std::vector<AppDataPath*> found(8);
        {
            std::vector<std::jthread> threads;
            for (AppDataPath*& address : found)
                threads.emplace_back([&address] { address = getPkgShimProc<AppDataPath>("appDataPath").get(); });
        }
        ASSERT_NE(found[0], nullptr);
        EXPECT_EQ(std::ranges::count(found, found[0]), 8);
        EXPECT_EQ(getPkgShimProc<AppDataPath>("absent").get(), nullptr);

        // The library is not loaded again, so its file may go.
        std::filesystem::remove(shim);
        EXPECT_EQ(getPkgShimProc<AppDataPath>("appDataPath").get(), found[0]);
        EXPECT_EQ(getPkgShimProc<AppDataPath>("absent").get(), nullptr);
        EXPECT_EQ(std::u16string_view(found[0](0)), u"/from/shim");
        EXPECT_STREQ(std::getenv("SHIM_LOADS"), "1");
    });
}

TEST(UserFolders, ACallIntoThePackagingLibraryOutlastsTheExitOfItsProcess) {
    static std::atomic<bool> answered = false;
    static int signal[2] = {};
    inOwnProcess([] {
        const Installation installation;
        identity.packaged = true;
        installation.install(SHIM_FILE, "pkgshim.dll");
        ASSERT_EQ(pipe(signal), 0);
        setenv("SHIM_SIGNAL", std::to_string(signal[1]).c_str(), 1);
        // This runs at exit after the library's own handlers, which come later, so the call is still under way when
        // they have run. A failure here can only be told by the exit status.
        std::atexit([] {
            for (int wait = 0; wait < 500 && !answered; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!answered)
                _exit(EXIT_FAILURE);
        });
        std::thread([] {
            if (getPackagedAppData() == u"/from/shim")
                answered = true;
        }).detach();
        char begun = 0;
        ASSERT_EQ(read(signal[0], &begun, 1), 1);
    });
}

TEST(UserFolders, APackagedInstallPrefersTheRegistry) {
    inOwnProcess([] {
        const Installation installation;
        identity.packaged = true;
        installation.install(SHIM_FILE, "pkgshim.dll");
        addToUserRegistry(installation, "[Software\\Velbrisa\\Suite\\6.0\\Common\\uwp]\nAppdata=/%HOME%");
        EXPECT_EQ(getUserDataRoot(), u"/%HOME%/Velbrisa");
    });
}

TEST(SessionUser, AHostUnderAnotherAccountSeesTheirSettingsAndFolder) {
    inOwnProcess([] {
        const Installation installation;
        identity = {.sessionUser = 2, .sessionUserFolder = installation / "config"};
        platform::revertToSelf();
        EXPECT_EQ(getInstallRoot(false), u"");
        EXPECT_TRUE(getSupportBool(u"WriteLog"));
        EXPECT_EQ(getUserDataRoot(), (installation / "config/Velbrisa").u16string());
        EXPECT_FALSE(identity.impersonating);
    });
}

TEST(SessionUser, IsImpersonatedOnlyWhenThatChangesSomething) {
    const std::pair<test::Identity, bool> rows[] = {
        {{.sessionUser = 2}, true},
        {{.processUser = std::nullopt}, true},
        {{}, false},
        {{.sessionUser = std::nullopt}, false},
        {{.sessionUser = 2, .impersonating = true}, true},
    };
    for (const auto& [before, during] : rows) {
        identity = before;
        {
            const auto guard = impersonateSessionUser();
            EXPECT_EQ(identity.impersonating, during);
        }
        EXPECT_EQ(identity.impersonating, before.impersonating);
    }
    identity = {};
}

TEST(NoInstallation, NothingIsTakenFromTheTopOfTheFileSystem) {
    inOwnProcess([] {
        const Installation installation;
        installation.install(SHIM_FILE, "pkgshim.dll");
        installation.write("marlo6/cfgs/setup.cfg", "[Info]\nBuildId=planted");
        identity.packaged = true;
        ASSERT_TRUE(buildConfigKey());

        const int top = open("/", O_RDONLY);
        const auto enter = [&] { return chroot(installation.root().c_str()) == 0; };
        if (!enter() && (unshare(CLONE_NEWUSER) != 0 || !enter()))
            GTEST_SKIP() << "this user cannot change the root folder";
        EXPECT_FALSE(getSupportBool(u"WriteLog"));
        EXPECT_EQ(readSetupBuildId(), u"");
        EXPECT_EQ(getUserDataRoot(), u"");
        EXPECT_TRUE(fchdir(top) == 0 && chroot(".") == 0);
    });
}

TEST(LeakDetector, TheFirstAnswerLasts) {
    for (const bool loadedFirst : {false, true}) {
        inOwnProcess([&] {
            const Installation installation;
            const std::u16string detector = installation.install(SHIM_FILE, "vld_x86.dll").u16string();
            auto module = loadedFirst ? platform::Module::load(detector) : platform::Module();
            EXPECT_EQ(isLeakDetectorLoaded(), loadedFirst);
            module = loadedFirst ? platform::Module() : platform::Module::load(detector);
            EXPECT_EQ(isLeakDetectorLoaded(), loadedFirst);
        });
    }
}

} // namespace
} // namespace lumvara
