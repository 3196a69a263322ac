#include "platform/file.h"
#include "platform/non_blocking_writer.h"
#include "tests/support/own_process.h"
#include "tests/support/temp_folder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

namespace lumvara::platform {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Optional;

TEST(File, TextLosesOnlyTheCarriageReturnsBeforeLineFeeds) {
    const test::TempFolder folder;
    const auto text = readTextFile(folder.write("lines", "a\r\n\nb\rc\r\r\nlast\r").u16string());
    ASSERT_TRUE(text);
    EXPECT_THAT(splitLines(*text), ElementsAre("a", "", "b\rc\r", "last\r"));
    EXPECT_THAT(splitLines("a\n"), ElementsAre("a"));
}

TEST(File, OnlyRegularFilesAreRead) {
    const test::TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::u16string file = folder.write("file", "x").u16string();

    EXPECT_EQ(readFile(file), "x");
    EXPECT_FALSE(readFile((folder / "pipe").u16string()));
    EXPECT_FALSE(readFile(folder.path().u16string()));
    EXPECT_FALSE(readFile(file + u'\0' + u"more"));
    // The system's own files give no size.
    EXPECT_THAT(readFile(u"/proc/self/status"), Optional(HasSubstr("\nSeccomp:")));
}

TEST(File, AStatusFieldIsReadWhereverItsLineLiesAndOnlyWhenItsNumberIsWhole) {
    const test::TempFolder folder;
    const auto fieldOf = [&](const std::string& content, std::string_view field, int base) {
        File file = File::openForReading(folder.write("status", content).u16string());
        return readStatusField(file, field, base);
    };
    // The line before it is as long as anything that a reader may take at once, and longer, so that every place of
    // the field's line and of the cuts that reading makes comes up. What is cut off a line never starts one.
    for (std::size_t length = 0; length < 5000; ++length) {
        const std::string before = "Groups:\t" + std::string(length, '7') + "Seccomp:\t1\n";
        ASSERT_EQ(fieldOf(before + "Seccomp_filters:\t1\nSeccomp:\t2\nSeccomp:\t3\n", "Seccomp", 10), 2) << length;
    }
    const struct {
        const char* content;
        const char* field;
        int base;
        std::optional<std::uint64_t> number;
    } cases[] = {{"SigQ:\t1/63\nSigPnd:\tffffffffffffffff\n", "SigPnd", 16, UINT64_MAX},
                 {"ShdPnd:\t0000000000000001\nSigPnd:  0000000000004000\n", "SigPnd", 16, 0x4000},
                 {"Seccomp_filters:\t1\n", "Seccomp", 10, std::nullopt},
                 {"Seccomp:\t0x1\n", "Seccomp", 10, std::nullopt},
                 {"Seccomp:\t-1\n", "Seccomp", 10, std::nullopt},
                 {"Seccomp:\t\n", "Seccomp", 10, std::nullopt},
                 {"SigPnd:\t10000000000000000\n", "SigPnd", 16, std::nullopt}};
    for (const auto& [content, field, base, number] : cases)
        EXPECT_EQ(fieldOf(content, field, base), number) << content;

    // The calling thread's own: a signal that it holds back and has been sent waits for it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    pthread_kill(pthread_self(), SIGUSR1);
    const std::optional<std::uint64_t> pending = readThreadStatus("SigPnd", 16);
    EXPECT_EQ(sigwaitinfo(&signals, nullptr), SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending >> (SIGUSR1 - 1) & 1, 1U);
}

TEST(File, EachWriteModeTreatsWhatIsThereInItsOwnWay) {
    const struct {
        WriteMode mode;
        bool creates;
        std::string afterWriting;
    } cases[] = {{WriteMode::CreateNew, true, "old"},
                 {WriteMode::CreateOrTruncate, true, "N"},
                 {WriteMode::OpenOrCreate, true, "Nld"},
                 {WriteMode::OpenExisting, false, "Nld"}};
    for (const auto& [mode, creates, afterWriting] : cases) {
        SCOPED_TRACE(static_cast<int>(mode));
        const test::TempFolder folder;
        const auto existing = folder.write("existing", "old");
        std::filesystem::create_symlink(existing, folder / "link");
        EXPECT_FALSE(File::openForWriting((folder / "link").u16string(), mode));
        EXPECT_FALSE(File::openForReading((folder / "link").u16string(), Links::Refuse));
        EXPECT_EQ(readFile((folder / "link").u16string()), "old");

        File::openForWriting(existing.u16string(), mode).write("N", 1);
        EXPECT_EQ(test::contentOf(existing), afterWriting);

        ASSERT_EQ(bool(File::openForWriting((folder / "new").u16string(), mode)), creates);
        if (creates) {
            EXPECT_EQ(status(folder / "new").permissions(), std::filesystem::perms(0600));
        }
    }
}

TEST(File, NeverTakesThePlaceOfAClosedStandardStream) {
    test::inOwnProcess([] {
        const test::TempFolder folder;
        close(STDOUT_FILENO);
        File file = File::openForWriting((folder / "file").u16string(), WriteMode::CreateNew);
        EXPECT_EQ(write(STDOUT_FILENO, "the host's", 10), -1);
        EXPECT_TRUE(file.write("ours", 4));
        EXPECT_EQ(test::contentOf(folder / "file"), "ours");
    });
}

TEST(File, TheLimitOnFileSizesIsAFailureAndNotASignal) {
    test::inOwnProcess([] {
        const test::TempFolder folder;
        File file = File::openForWriting((folder / "file").u16string(), WriteMode::CreateNew);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10'000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

        EXPECT_FALSE(file.truncate(10'001));
        EXPECT_TRUE(file.seek(9'998));
        EXPECT_FALSE(file.write("abc", 3));
        EXPECT_TRUE(file.truncate(5));
        EXPECT_EQ(file.size(), 5);
    });
}

/// A terminal's end for its writer, and the end that a terminal emulator reads.
std::pair<int, int> openTerminal() {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    EXPECT_EQ(grantpt(terminal) | unlockpt(terminal), 0);
    return {open(ptsname(terminal), O_WRONLY | O_NOCTTY), terminal};
}

TEST(NonBlockingWriter, GivesUpOnAPipeTerminalOrSocketThatNobodyReads) {
    int pipe[2] = {};
    ASSERT_EQ(::pipe(pipe), 0);
    int socket[2] = {};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket), 0);
    const auto [terminalInput, terminal] = openTerminal();

    // The pipe and the socket are written with a flag of the call, and the terminal, which takes no such flag, through
    // a description of the writer's own.
    for (const auto& [input, output] :
         {std::pair{pipe[1], pipe[0]}, std::pair{terminalInput, terminal}, std::pair{socket[1], socket[0]}}) {
        const int flags = fcntl(input, F_GETFL);
        NonBlockingWriter writer(input);
        int taken = 0;
        while (writer.write("x", 1) == 1)
            ASSERT_LT(++taken, 1 << 20) << "it is never full";
        EXPECT_GT(taken, 0);
        EXPECT_EQ(fcntl(input, F_GETFL), flags) << "the host's description is as it was";

        // A terminal passes on what it holds in its own time. Once read, it takes more, and of what is more than it
        // has room for it takes a part, without being waited for.
        fcntl(output, F_SETFL, O_NONBLOCK);
        char bytes[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (writer.write("x", 1) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "read, it takes no more";
            while (read(output, bytes, sizeof bytes) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string more(1 << 20, 'x');
        // Where the writer waited, the alarm would end the test instead of letting it hang.
        alarm(20);
        EXPECT_LT(writer.write(more.data(), more.size()), more.size());
        alarm(0);
    }
    for (const int descriptor : {pipe[0], pipe[1], socket[0], socket[1], terminal, terminalInput})
        close(descriptor);
}

/// Whether the terminal's writers have all gone, which leaves its other end with nothing more to read but an error.
bool isHungUp(int terminal) {
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char bytes[4096];
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        while (read(terminal, bytes, sizeof bytes) > 0) {
        }
        if (errno == EIO)
            return true;
    }
    return false;
}

TEST(NonBlockingWriter, KeepsNothingOpenOfAFileThatTheDescriptorNoLongerNames) {
    int pipe[2] = {};
    ASSERT_EQ(::pipe(pipe), 0);
    const auto [input, terminal] = openTerminal();
    const auto [otherInput, otherTerminal] = openTerminal();
    {
        NonBlockingWriter writer(input);
        EXPECT_EQ(writer.write("terminal", 8), 8U);
        dup2(pipe[1], input);
        EXPECT_EQ(writer.write("pipe", 4), 4U);
        EXPECT_TRUE(isHungUp(terminal)) << "the writer let go of the terminal when the descriptor named a pipe";

        dup2(otherInput, input);
        close(otherInput);
        EXPECT_EQ(writer.write("other", 5), 5U);
        close(input);
        EXPECT_EQ(writer.write("closed", 6), 0U);
        EXPECT_TRUE(isHungUp(otherTerminal)) << "the writer let go of the terminal when the descriptor was closed";
    }
    const auto [lastInput, lastTerminal] = openTerminal();
    {
        NonBlockingWriter writer(lastInput);
        EXPECT_EQ(writer.write("last", 4), 4U);
        close(lastInput);
    }
    EXPECT_TRUE(isHungUp(lastTerminal)) << "the writer let go of the terminal when it went";
    for (const int descriptor : {pipe[0], pipe[1], terminal, otherTerminal, lastTerminal})
        close(descriptor);
}

} // namespace
} // namespace lumvara::platform
