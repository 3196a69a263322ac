// The process-wide logger through the life of its host, and whatever befalls that host.

#include "log/async_appender.h"
#include "log/crash_locator.h"
#include "log/log.h"
#include "tests/log/site.h"
#include "tests/log/zip/samples.h"
#include "tests/support/reader_stacks.h"
#include "tests/support/system_calls.h"

#include <lumvara/lumvara.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <thread>

namespace {

/// Allocations to go until the one that fails; negative while none is to.
std::atomic<long> allocationsLeft = -1;

/// Whether those of the library's threads are counted, or those of the main thread.
std::atomic<bool> failOnOurThreads = false;

} // namespace

// The linker diverts this program's calls of operator new.
extern "C" void* __real__Znwm(std::size_t bytes);
extern "C" void* __wrap__Znwm(std::size_t bytes) {
    if (allocationsLeft >= 0 && failOnOurThreads == (gettid() != getpid()) && allocationsLeft-- == 0)
        throw std::bad_alloc();
    return __real__Znwm(bytes);
}

namespace lumvara::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::SizeIs;

const std::string kPadding(1500, '.');
const std::string kPoolExhausted = "public_vozive_error code=1100 err=5 name= pb=1000 (0, 0, 1000)";

/// The library waits for its threads at exit for `kStopTimeout`, and a busy machine may add to that.
constexpr auto kExitBound = 2 * kStopTimeout;

bool isLocked(const fs::path& file) {
    return !platform::LockedFile::open(file.u16string(), platform::WriteMode::OpenExisting);
}

void* openLibrary(int flags = 0) {
    return dlopen("./marlo6/library.so", RTLD_NOW | flags);
}

/// Has the installed library fail to create a graph, and gives its handle.
void* failToCreateGraph() {
    std::ofstream("graph.json") << R"({"node": {"culprit": {"nodeType": "NoSuchNode"}}, "executor": {}})";
    void* library = openLibrary();
    const char16_t* folders[] = {u"config"};
    GraphInterface* graph = nullptr;
    const auto create = reinterpret_cast<decltype(&createGraphByPath)>(dlsym(library, "createGraphByPath"));
    EXPECT_EQ(create(folders, 1, u"graph.json", &graph), StatusCode_InitFailed);
    return library;
}

/// A kind of file, other than a regular one, that a host may make its standard error.
struct ErrorOutput {
    const char* kind;
    int (*point)();        ///< Points standard error at a new one, and gives the end to read from.
    const char* lineBreak; ///< What a reader gets for a line feed.
};

int pointStandardErrorAtPipe() {
    int ends[2] = {};
    EXPECT_EQ(pipe(ends), 0);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    return ends[0];
}

/// A new terminal: the end that a terminal emulator reads, and the end for programs. Neither is inherited by a program
/// that a host runs.
std::pair<int, int> openTerminal() {
    const int reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(grantpt(reader) | unlockpt(reader), 0);
    const int terminal = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    return {reader, terminal};
}

/// The other end, which a terminal emulator would read, is given and kept open: without it the terminal is hung up.
int pointStandardErrorAtTerminal() {
    const auto [reader, terminal] = openTerminal();
    dup2(terminal, STDERR_FILENO);
    close(terminal);
    return reader;
}

int pointStandardErrorAtSocket() {
    int ends[2] = {};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    return ends[0];
}

/// What a reader gets from one read, once there is anything; nothing after 10 seconds.
std::string readOnce(int end) {
    pollfd ready{end, POLLIN, 0};
    std::string bytes(4096, '\0');
    bytes.resize(poll(&ready, 1, 10'000) == 1 ? std::max<ssize_t>(read(end, bytes.data(), bytes.size()), 0) : 0);
    return bytes;
}

/// Memory is read through the system, as an outside tool would, and as a writer may be at work on it.
std::string memoryOf(pid_t process, std::uintptr_t address, std::size_t size) {
    std::string bytes(size, '\0');
    std::ifstream("/proc/" + std::to_string(process) + "/mem").seekg(address).read(bytes.data(), size);
    return bytes;
}

std::uint32_t field(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    bytes.copy(reinterpret_cast<char*>(&value), sizeof value, offset);
    return value;
}

/// The first messages in this process's ring, if it has one.
std::vector<std::string> messagesInRing() {
    const std::string locator = memoryOf(getpid(), reinterpret_cast<std::uintptr_t>(getCrashLocator()), 24);
    return messagesIn(field(locator, 20) == 2'048'008 ? memoryOf(getpid(), field(locator, 16), 4096) : "");
}

/// Threads say numbered lines until the process has begun its fourth log. The file "due" gets the number of
/// those that no event reported as lost.
void flood(int threadCount) {
    std::atomic<int> said = 0;
    {
        std::vector<std::jthread> threads;
        for (int thread = 0; thread < threadCount; ++thread) {
            threads.emplace_back([&, thread] {
                const std::string name = std::to_string(getpid()) + '/' + std::to_string(thread) + ' ';
                for (int line = 0; !getCrashLocatorPath().ends_with(u"_3.hlog"); ++line, ++said)
                    say(name + std::to_string(line) + kPadding);
            });
        }
    }
    const auto countEvents = reinterpret_cast<int (*)()>(dlsym(dlopen("./ruzuruz.dll", RTLD_NOW), "countEvents"));
    std::ofstream("due", std::ios::app) << said - countEvents() << '\n';
    settle();
}

/// Every line of `flood` is stored once and in order, or else was reported.
void expectFloodAccountedFor() {
    std::map<std::string, int> nextLine;
    std::size_t stored = 0;
    for (const std::string& message : storedMessages()) {
        const std::size_t blank = message.find(' ');
        int& next = nextLine[message.substr(0, blank)];
        const int line = std::stoi(message.substr(blank));
        ASSERT_GE(line, next) << message;
        ASSERT_TRUE(message.ends_with(kPadding));
        next = line + 1;
        ++stored;
    }
    std::size_t due = 0;
    for (const std::string& count : linesOf("due"))
        due += std::stoi(count);
    EXPECT_EQ(stored, due);
}

/// Says numbered lines, from where the host before left off, until the process has begun `logs` logs after its first.
/// Noisy lines make an archive nearly as large as its log. The lines are stored, and housekeeping has ended, every
/// thousand of them, so that the pool has room for all and none is dropped. The file "said" gets the count so far.
void fillLogs(int logs, bool noisy) {
    constexpr std::size_t kLength = 1500;
    const std::string noise = noisy ? test::noise(1 << 22, '~' - '!') : std::string(kLength + 1, '\0');
    const std::string before = contentOf("said");
    int line = before.empty() ? 0 : std::stoi(before);
    std::u16string log;
    for (int begun = -1; begun < logs; ++line) {
        std::string text = noise.substr(line * kLength % (noise.size() - kLength), kLength);
        for (char& letter : text)
            letter += '!';
        say(std::to_string(line) + ' ' + text);
        if (line % 1000 == 999)
            settle();
        if (getCrashLocatorPath() != log) {
            log = getCrashLocatorPath();
            ++begun;
        }
    }
    settle();
    std::ofstream("said") << line;
}

/// Names the logs with a time of the day before, as the first log of a host would that had run since.
void backdateLogNames() {
    setenv("TZ", "UTC+23", 1);
    tzset();
}

/// What is left of the lines of `fillLogs` is the newest of them, without a gap.
void expectOnlyTheNewestLinesLeft() {
    const int said = std::stoi(contentOf("said"));
    std::vector<int> left;
    for (const std::string& message : storedMessages())
        left.push_back(std::stoi(message));
    std::ranges::sort(left);
    ASSERT_THAT(left, testing::Not(IsEmpty()));
    const auto gap = std::ranges::adjacent_find(left, [](int line, int next) { return next != line + 1; });
    EXPECT_TRUE(gap == left.end()) << "after line " << *gap << " comes " << gap[1];
    EXPECT_EQ(left.back(), said - 1) << "of " << said << " lines, " << left.size() << " are left";
}

/// Lets the host go on to its next pause while `writer` holds its writer thread. Where this user cannot trace the host,
/// it ends the host instead, and answers false.
bool goesOnWhileHeld(const HeldThread& writer, Host& host) {
    if (!writer) {
        host.kill();
        return false;
    }
    host.resume();
    host.waitForPause();
    return true;
}

TEST(Library, LogsWhyAGraphFailedThoughTheHostExitsAtOnce) {
    const Site site;
    site.install(LIBRARY_FILE, "library.so");
    fs::remove_all("data/Velbrisa");
    if (fs::space(".").available < std::uintmax_t{600} << 20)
        site.write(kLogDir / "config", "mindisksize=0");
    site.run([] { failToCreateGraph(); });

    ASSERT_THAT(logFiles(), SizeIs(1));
    EXPECT_EQ(fs::file_size(logFiles()[0]), 2'048'000U);
    EXPECT_THAT(linesIn(logIn(logFiles()[0])),
                Contains(testing::MatchesRegex(".*\tError\t[0-9]+\t:0\tlumvara::Graph::createNodes\tlumvara\t"
                                               "graph create node failed, node name : culprit!")));

    const std::string guide = contentOf(GUIDE_FILE);
    const std::size_t reader = guide.find('\n', guide.find("```python"));
    site.write("readlog.py", guide.substr(reader, guide.find("```", reader) - reader));
    EXPECT_THAT(outputOf("python3 readlog.py " + logFiles()[0].string()),
                testing::HasSubstr("\tgraph create node failed, node name : culprit!\n"));
}

TEST(Library, StaysLoadedOnceItLogs) {
    const Site site;
    site.install(LIBRARY_FILE, "library.so");
    site.run([] {
        dlclose(failToCreateGraph());
        waitUntil(
            [] { return std::ranges::count(storedMessages(), "graph create node failed, node name : culprit!"); });
        EXPECT_TRUE(openLibrary(RTLD_NOLOAD));
    });
}

TEST(Library, LeavesNothingBehindWithLoggingOff) {
    const Site site("systemmode=1", {{"Support/WriteLog", "false"}});
    site.install(LIBRARY_FILE, "library.so");
    site.run([] {
        // A sanitizer's runtime may start a thread of its own along with a process's first other thread. One of the
        // test's own starts it beforehand.
        std::thread([] {}).join();
        const std::size_t threads = namesIn("/proc/self/task").size();
        timespec started{};
        clock_gettime(CLOCK_REALTIME_COARSE, &started);
        void* library = failToCreateGraph();
        EXPECT_THAT(namesIn("/proc/self/task"), SizeIs(threads));
        EXPECT_FALSE(hasLocatorSince(getpid(), started));
        EXPECT_EQ(readerStacks(), 1) << "the stack that read the graph file is kept for the next";
        dlclose(library);
        EXPECT_EQ(readerStacks(), 0);
        EXPECT_FALSE(openLibrary(RTLD_NOLOAD));
        if (fork() == 0)
            _exit(0);
        int status = -1;
        wait(&status);
        EXPECT_EQ(status, 0) << "no fork handler is left";
    });
    EXPECT_THAT(namesIn(kLogDir), ElementsAre("config"));
}

TEST(Logger, FiltersByLevelAndFormatsOnlyWithValues) {
    const HostBody sayAll = [] {
        for (int level = -1; level <= 6; ++level) {
            errno = EDOM;
            logMessage(getLogger(), level, "", 0, "f", "m", "%d", level, LogArgsEnd);
            EXPECT_EQ(errno, EDOM);
        }
        logMessage(getLogger(), 0, "", 0, "f", "m", "%s%d%", LogArgsEnd);
        settle();
    };
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"level=-2", {"-1", "0", "1", "2", "3", "%s%d%"}},
        {"level=0", {"-1", "0", "%s%d%"}},
    };
    for (const auto& [config, expected] : cases) {
        const Site site(config);
        site.run(sayAll);
        EXPECT_EQ(storedMessages(), expected);
    }
}

TEST(Logger, StoresEveryLineOfManyThreadsOrReportsIt) {
    const Site site;
    site.run([] { flood(8); });
    expectFloodAccountedFor();
    EXPECT_EQ(logFiles()[0].extension(), ".hlogz");
}

TEST(Logger, SharesTheFolderWithOtherProcesses) {
    const Site site;
    Host quiet = site.start([] {
        say("quiet 0" + kPadding);
        settle();
        pauseForTest();
        say("quiet 1" + kPadding);
        std::ofstream("due", std::ios::app) << "2\n";
        settle();
        pauseForTest();
    });
    quiet.waitForPause();
    const fs::path live = logFiles().at(0);
    {
        std::list<Host> hosts;
        for (int i = 0; i < 3; ++i)
            hosts.emplace_back(site.root() / "host", HostKind(), [] { flood(2); });
    }
    site.run([] { VozIveCleaner().run(); });
    const auto archives = std::ssize(logFiles()) - 1;
    EXPECT_GE(archives, 12);
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre(live.filename().string() + "\thost\t2048000"));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(archives));
    EXPECT_THAT(totals(), ElementsAre(1, archives, testing::_));

    quiet.resume();
    quiet.waitForPause();
    const fs::path pointer = sharedMemoryOf(quiet.pid());
    quiet.kill();
    fs::remove(pointer);
    EXPECT_THAT(messagesIn(logIn(live)), ElementsAre("quiet 0" + kPadding, "quiet 1" + kPadding));
    EXPECT_FALSE(isLocked(live));
    expectFloodAccountedFor();
}

TEST(Limits, LeaveTheNewestLinesOfAHostThatFillsMoreLogsThanTheyKeep) {
    // Once the first names are free again, the host takes them for its newest logs.
    const Site site("maxhistorycount=3");
    site.run([] { fillLogs(7, false); });
    site.run([] { VozIveCleaner().run(); });
    EXPECT_THAT(logFiles(), SizeIs(testing::Le(3)));
    expectOnlyTheNewestLinesLeft();
}

TEST(Limits, LeaveTheNewestLinesOfALongLivedHostBesideANewerOne) {
    const struct {
        const char* limit;
        HostBody newer;
        HostBody older; ///< That begins to log after the newer one has ended.
    } cases[] = {
        {"maxhistorycount=3", [] { fillLogs(1, false); },
         [] {
             backdateLogNames();
             fillLogs(1, false);
         }},
        {"maxhistorysize=2", [] { fillLogs(1, true); },
         [] {
             backdateLogNames();
             fillLogs(1, true);
         }},
    };
    for (const auto& [limit, newer, older] : cases) {
        SCOPED_TRACE(limit);
        const Site site;
        site.run(newer);
        site.run(older);
        site.write(kLogDir / "config", std::string("mindisksize=0\n") + limit);
        site.run([] { VozIveCleaner().run(); });
        expectOnlyTheNewestLinesLeft();
    }
}

std::int64_t modifiedTimeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(lstat(file.c_str(), &status), 0) << file;
    return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

/// The time of the stored line with this message, in nanoseconds since 1970, as its stamp gives it: local time, to the
/// millisecond.
std::int64_t stampOf(const std::string& message) {
    for (const std::string& line : linesIn(logIn(logFiles()[0]))) {
        if (!line.ends_with('\t' + message))
            continue;
        std::tm time{};
        int milliseconds = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &time.tm_year, &time.tm_mon, &time.tm_mday,
                              &time.tm_hour, &time.tm_min, &time.tm_sec, &milliseconds),
                  7)
            << line;
        time.tm_year -= 1900;
        time.tm_mon -= 1;
        time.tm_isdst = -1;
        return std::int64_t{std::mktime(&time)} * 1'000'000'000 + std::int64_t{milliseconds} * 1'000'000;
    }
    ADD_FAILURE() << "no line says " << message;
    return 0;
}

/// A line said a while after the first, which the system has stored: through a mapping, the page of the first has not
/// been written to disk yet, so the write leaves the log's time as it was; and the tick of the system's clock, with
/// which it stamps a write to a file, has passed since the first.
void sayTwoLinesAWhileApart(const std::function<void(const std::string&)>& tell) {
    tell("first");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tell("last");
}

/// Never destroyed, so that it logs also at the very end of the exit.
VozIveger& plainLogger() {
    static auto* const logger = new VozIveger(LogFlag_File);
    return *logger;
}

TEST(LogTime, IsNotBeforeTheLastLineOfALogThatItsProcessClosed) {
    const struct {
        const char* closing;
        HostBody body;
    } cases[] = {
        {"a mapped log as its logger goes",
         [] {
             VozIveger logger(LogFlag_FileMapping);
             sayTwoLinesAWhileApart([&](const std::string& text) { say(logger, text); });
         }},
        {"a mapped log at exit, all stored before",
         [] {
             sayTwoLinesAWhileApart([](const std::string& text) { say(text); });
             waitUntil([] { return messagesIn(contentOf(getCrashLocatorPath())).size() == 2; });
         }},
        {"a mapped log at exit, with a line said after the library's handler",
         [] {
             std::atexit([] { say("last"); });
             say("first");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }},
        {"a log file as its logger goes",
         [] {
             VozIveger logger(LogFlag_File);
             sayTwoLinesAWhileApart([&](const std::string& text) { say(logger, text); });
         }},
        {"a log file with a line said after the library's handler",
         [] {
             std::atexit([] { say(plainLogger(), "last"); });
             ASSERT_TRUE(VozIveger::isEnabled(LogLevel_Fatal)) << "this registers the library's handler";
             say(plainLogger(), "first");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }},
    };
    // The system's stamp may lag its clock by up to a tick, and so lag a line only where the line comes late in one.
    constexpr int kRounds = 8;
    for (const auto& [closing, body] : cases) {
        SCOPED_TRACE(closing);
        int late = 0;
        for (int round = 0; round < kRounds; ++round) {
            const Site site;
            site.run(body);
            ASSERT_THAT(logFiles(), SizeIs(1));
            ASSERT_THAT(storedMessages(), ElementsAre("first", "last"));
            const std::int64_t lag = stampOf("last") - modifiedTimeOf(logFiles()[0]);
            late += lag > 0 ? 1 : 0;
            EXPECT_LE(lag, 0) << "ns by which the log's time is before its last line";
        }
        EXPECT_EQ(late, 0) << "of " << kRounds;
    }
}

TEST(LogTime, IsNotBeforeTheLastLineOfALogFileOnAFileSystemThatStampsWritesByTheTick) {
    // As every file system did before the system stamped writes finer, and as one in memory without a disk still does.
    const std::string mount = "mount -t ramfs none data";
    // The file system goes with the host, which tells the lag in a file outside it.
    const HostBody body = [] {
        fs::create_directories(kLogDir);
        std::ofstream(kLogDir / "config") << "mindisksize=0";
        {
            VozIveger logger(LogFlag_File);
            sayTwoLinesAWhileApart([&](const std::string& text) { say(logger, text); });
        }
        ASSERT_THAT(storedMessages(), ElementsAre("first", "last"));
        std::ofstream("lag") << stampOf("last") - modifiedTimeOf(logFiles()[0]);
    };
    constexpr int kRounds = 8;
    int late = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Site site;
        if (round == 0 && std::system(("unshare -rm " + mount).c_str()) != 0)
            GTEST_SKIP() << "this user cannot mount a file system";
        site.run(body, {.launcher = {"unshare", "-rm", "sh", "-c", mount + R"( && exec "$0" "$@")"}});
        const std::int64_t lag = std::stoll(contentOf("lag"));
        late += lag > 0 ? 1 : 0;
        EXPECT_LE(lag, 0) << "ns by which the log's time is before its last line";
    }
    EXPECT_EQ(late, 0) << "of " << kRounds;
}

/// Says the number in the file "line", and leaves the next there.
void sayTheNextLine() {
    const int line = std::stoi(contentOf("line"));
    say(std::to_string(line));
    std::ofstream("line") << line + 1;
}

TEST(Limits, KeepTheLogOfAHostWhoseLastLineIsAmongTheNewestThoughItsFirstIsTheOldest) {
    // Numbered lines: the long-lived host says the first, eight others one each, then it says its last in the same page
    // of its log, and another host the newest. The limit leaves two logs.
    const Site site("maxhistorycount=5");
    site.write("line", "0");
    {
        const Host longLived = site.start([] {
            sayTheNextLine();
            pauseForTest();
            sayTheNextLine();
        });
        longLived.waitForPause();
        for (int host = 0; host < 8; ++host)
            site.run(sayTheNextLine);
        longLived.resume();
    }
    site.run(sayTheNextLine);
    site.run([] { VozIveCleaner().run(); });
    EXPECT_THAT(storedMessages(), testing::UnorderedElementsAre("0", "9", "10"));
}

TEST(Logger, DropsWhatThePoolCannotHoldAndResumes) {
    const Site site;
    {
        Host host = site.start([] {
            say("0");
            settle();
            pauseForTest();
            // The writer is held, possibly before it has given back the block of "0": so the lines go on until the
            // first that the pool cannot take.
            for (int line = 1; line <= 2000 && linesOf("events").empty(); ++line)
                say(std::to_string(line));
            EXPECT_THAT(linesOf("events"), ElementsAre(kPoolExhausted));
            pauseForTest();
            settle();
            say("resumed");
            settle();
        });
        host.waitForPause();
        const HeldThread writer(host, "lumvara-log");
        if (!goesOnWhileHeld(writer, host))
            GTEST_SKIP() << "this user cannot trace the host";
    }
    // All but the refused line, and the pool held all of its 1,100 blocks but the one that the writer may have kept.
    const std::vector<std::string> messages = storedMessages();
    ASSERT_THAT(messages.size(), testing::AllOf(testing::Ge(1101U), testing::Le(1102U)));
    std::vector<std::string> expected{"0"};
    for (std::size_t line = 1; line + 1 < messages.size(); ++line)
        expected.push_back(std::to_string(line));
    expected.emplace_back("resumed");
    EXPECT_EQ(messages, expected);
}

TEST(Logger, ShowsALineOnStandardErrorOnlyIfItCanTakeItAtOnce) {
    const Site site("systemmode=1");
    site.run([] {
        const int realError = dup(STDERR_FILENO);
        // A terminal turns a line feed into a carriage return and a line feed.
        const ErrorOutput outputs[] = {
            {"pipe", pointStandardErrorAtPipe, "\n"},
            {"terminal", pointStandardErrorAtTerminal, "\r\n"},
            {"socket", pointStandardErrorAtSocket, "\n"},
        };
        for (const auto& [kind, point, lineBreak] : outputs) {
            SCOPED_TRACE(kind);
            const int readEnd = point();
            say("shown");
            settle();
            EXPECT_THAT(readOnce(readEnd), testing::HasSubstr(std::string("\tfunction\tmodule\tshown") + lineBreak));

            // Nobody reads any more, so that the output soon has less room than a line.
            const std::size_t stored = storedMessages().size();
            const std::size_t dropped = linesOf("events").size();
            for (int line = 0; line < 3000; ++line)
                say(std::to_string(line));
            const std::size_t due = 3000 - (linesOf("events").size() - dropped);
            std::ofstream("due", std::ios::app) << 1 + due << '\n';
            ASSERT_TRUE(comesTrueWithin(std::chrono::seconds(10), [&] {
                return storedMessages().size() == stored + due;
            })) << "the writer is held";
            settle();
            dup2(realError, STDERR_FILENO);
            close(readEnd);
        }
    });
    std::size_t due = 0;
    for (const std::string& count : linesOf("due"))
        due += std::stoul(count);
    EXPECT_THAT(storedMessages(), SizeIs(due)) << "every line is stored or reported";
}

TEST(Logger, WaitsForNoStandardErrorThatIsPointedElsewhereWhileALineIsShown) {
    const Site site("systemmode=1");
    site.run([] {
        const int file = open("error", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // A pipe that nobody reads, full, on which a write waits.
        int ends[2] = {};
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        for (const std::size_t part : {std::size_t{4096}, std::size_t{1}}) {
            const std::string bytes(part, '.');
            while (write(ends[1], bytes.data(), part) > 0) {
            }
        }
        fcntl(ends[1], F_SETFL, 0);
        std::atomic<bool> stop = false;
        std::jthread pointer([&] {
            while (!stop) {
                dup2(file, STDERR_FILENO);
                dup2(ends[1], STDERR_FILENO);
            }
        });
        constexpr int kLines = 20'000;
        for (int line = 0; line < kLines; ++line)
            say(std::to_string(line));
        stop = true;
        pointer.join();
        dup2(file, STDERR_FILENO);
        const std::size_t due = kLines - linesOf("events").size();
        EXPECT_TRUE(comesTrueWithin(std::chrono::seconds(10), [&] { return storedMessages().size() == due; }))
            << "the writer is held";
    });
}

TEST(Logger, KeepsItsFileApartFromAClosedStandardError) {
    const Site site("systemmode=1");
    site.run([] {
        close(STDERR_FILENO);
        VozIveger logger(LogFlag_FileMapping);
        say(logger, "intact");
    });
    EXPECT_THAT(storedMessages(), ElementsAre("intact"));
}

/// Makes this process, which has just begun a session of its own, the one that a terminal controls.
void takeControlOf(int terminal) {
    EXPECT_EQ(ioctl(terminal, TIOCSCTTY, 0), 0);
}

/// What a terminal's reader gets until the text holds `mark`, until its programs have all let go of it, or for 10 s;
/// and whether they have.
std::pair<std::string, bool> readTerminal(int reader, std::string_view mark = {}) {
    std::string text;
    char bytes[4096];
    pollfd ready{reader, POLLIN, 0};
    while ((mark.empty() || text.find(mark) == std::string::npos) && poll(&ready, 1, 10'000) == 1) {
        const ssize_t count = read(reader, bytes, sizeof bytes);
        if (count <= 0)
            return {text, true};
        text.append(bytes, count);
    }
    return {text, false};
}

/// The lines stored so far in the mapped log, read in place, which takes no descriptor.
std::vector<std::string> messagesInView() {
    const CrashLocator* const locator = getCrashLocator();
    const auto* const view = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(locator->viewAddress));
    return messagesIn(view ? std::string_view(view, locator->viewBytes) : "");
}

TEST(Terminal, InTheBackgroundStopsNoHostAtExit) {
    const Site site("systemmode=1");
    site.run([] {
        // This process leads a session on a terminal that lets only its foreground write.
        ASSERT_NE(setsid(), -1);
        const auto [reader, terminal] = openTerminal();
        takeControlOf(terminal);
        termios settings{};
        ASSERT_EQ(tcgetattr(terminal, &settings), 0);
        settings.c_lflag |= TOSTOP;
        ASSERT_EQ(tcsetattr(terminal, TCSANOW, &settings), 0);
        const pid_t host = fork();
        if (host == 0) {
            setpgid(0, 0);
            dup2(terminal, STDERR_FILENO);
            // Registered before the first line, this runs after the library's own handler, which ends the writer.
            std::atexit([] {
                for (int line = 300; line < 305; ++line)
                    say(std::to_string(line));
            });
            for (int line = 0; line < 300; ++line)
                say(std::to_string(line));
            std::exit(EXIT_SUCCESS);
        }
        int status = 0;
        ASSERT_TRUE(comesTrueWithin(std::chrono::seconds(30), [&] {
            fcntl(reader, F_SETFL, O_NONBLOCK);
            for (char bytes[4096]; read(reader, bytes, sizeof bytes) > 0;) {
            }
            return waitpid(host, &status, WNOHANG | WUNTRACED) == host;
        }));
        if (WIFSTOPPED(status)) {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        EXPECT_FALSE(WIFSTOPPED(status)) << "stopped by signal " << WSTOPSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
    std::vector<std::string> expected;
    expected.reserve(305);
    for (int line = 0; line < 305; ++line)
        expected.push_back(std::to_string(line));
    EXPECT_EQ(storedMessages(), expected);
}

TEST(Terminal, SeesItsEndWhenTheHostExitsThoughAForkedChildLivesOn) {
    const Site site("systemmode=1");
    const auto [reader, terminal] = openTerminal();
    const int realError = dup(STDERR_FILENO);
    {
        dup2(terminal, STDERR_FILENO);
        close(terminal);
        const Host host = site.start([] {
            say("shown");
            settle();
            const pid_t child = fork();
            if (child == 0) {
                // A daemon lets go of all that it knows of.
                for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                    close(descriptor);
                std::this_thread::sleep_for(std::chrono::seconds(10));
                _exit(EXIT_SUCCESS);
            }
            std::ofstream("child") << child;
        });
        dup2(realError, STDERR_FILENO);
        close(realError);
    }
    const auto exited = std::chrono::steady_clock::now();
    const auto [text, ended] = readTerminal(reader);
    const auto took = std::chrono::steady_clock::now() - exited;
    kill(std::stoi(contentOf("child")), SIGKILL);
    close(reader);
    EXPECT_THAT(text, testing::HasSubstr("\tshown"));
    EXPECT_TRUE(ended);
    EXPECT_LT(took, std::chrono::seconds(3)) << "the child held the terminal";
}

/// A terminal on standard error that the library must not open again as it is, and what it must still do.
struct TerminalCase {
    const char* name;
    HostBody body;
    std::vector<std::string> launcher = {};
};

const std::string kTerminalsOfItsOwn = "mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts";

TEST(Terminal, IsOpenedAgainOnlyAsTheFileThatStandardErrorNames) {
    const TerminalCase cases[] = {
        {"a terminal that no longer controls the process",
         [] {
             ASSERT_NE(setsid(), -1);
             const auto [reader, terminal] = openTerminal();
             takeControlOf(terminal);
             const int controlling = open("/dev/tty", O_WRONLY | O_CLOEXEC);
             dup2(controlling, STDERR_FILENO);
             close(controlling);
             const auto [otherReader, other] = openTerminal();
             if (fork() == 0) {
                 // Standard error still names the first terminal, but its file now stands for the other one.
                 setsid();
                 takeControlOf(other);
                 say("shown on neither");
                 settle();
                 write(other, "end", 3);
                 std::exit(testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
             }
             int status = -1;
             wait(&status);
             EXPECT_EQ(status, 0);
             EXPECT_EQ(readTerminal(otherReader, "end").first, "end");
         }},
        {"the standard input and output closed",
         [] {
             const auto [reader, terminal] = openTerminal();
             dup2(terminal, STDERR_FILENO);
             const int input = dup(STDIN_FILENO);
             const int output = dup(STDOUT_FILENO);
             close(STDIN_FILENO);
             close(STDOUT_FILENO);
             say("shown");
             settle();
             const bool bothClosed = fcntl(STDIN_FILENO, F_GETFD) == -1 && fcntl(STDOUT_FILENO, F_GETFD) == -1;
             dup2(input, STDIN_FILENO);
             dup2(output, STDOUT_FILENO);
             EXPECT_TRUE(bothClosed) << "the library's terminal has the number of one of them";
             EXPECT_THAT(readTerminal(reader, "shown").first, testing::HasSubstr("\tshown"));
         }},
        {"the terminals' multiplexer",
         [] {
             // Only this process makes terminals here.
             const int multiplexer = posix_openpt(O_RDWR | O_NOCTTY);
             dup2(multiplexer, STDERR_FILENO);
             close(multiplexer);
             const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
             // Events that are the same as the one before them are merged, so both kinds are watched.
             inotify_add_watch(watch, "/dev/pts", IN_CREATE | IN_DELETE);
             say("shown nowhere");
             settle();
             // Its own making is the one that is due.
             openTerminal();
             alignas(inotify_event) char events[4096];
             const ssize_t size = read(watch, events, sizeof events);
             int made = 0;
             for (ssize_t at = 0; at < size;) {
                 const auto* const event = reinterpret_cast<const inotify_event*>(events + at);
                 made += (event->mask & IN_CREATE) != 0 ? 1 : 0;
                 at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
             }
             EXPECT_EQ(made, 1) << "the library made terminals";
         },
         {"unshare", "-rm", "sh", "-c", kTerminalsOfItsOwn + R"( && exec "$0" "$@")"}},
        {"no descriptor to spare when it is first met",
         [] {
             const int file = open("error", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             dup2(file, STDERR_FILENO);
             say("on a file");
             settle();
             const auto [reader, terminal] = openTerminal();
             dup2(terminal, STDERR_FILENO);
             rlimit limits{};
             getrlimit(RLIMIT_NOFILE, &limits);
             const int lowestFree = dup(STDIN_FILENO);
             close(lowestFree);
             const rlimit none{static_cast<rlim_t>(lowestFree), limits.rlim_max};
             setrlimit(RLIMIT_NOFILE, &none);
             say("hidden");
             waitUntil([] { return !messagesInView().empty() && messagesInView().back() == "hidden"; });
             setrlimit(RLIMIT_NOFILE, &limits);
             say("shown later");
             settle();
             EXPECT_THAT(readTerminal(reader, "shown later").first, testing::HasSubstr("\tshown later"));
         }},
    };
    const bool mayMount = std::system(("unshare -rm " + kTerminalsOfItsOwn).c_str()) == 0;
    for (const TerminalCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (!row.launcher.empty() && !mayMount) {
            std::cout << "skipped, since this user cannot mount terminals of its own: " << row.name << '\n';
            continue;
        }
        const Site site("systemmode=1");
        site.run(row.body, {.launcher = row.launcher});
    }
}

TEST(Logger, LosesOnlyMessagesWhenMemoryRunsOut) {
    const Site site;
    site.run(
        [] {
            // Each message gets one allocation further into the set-up than the one before.
            for (long successes = 0; allocationsLeft < 0; ++successes) {
                allocationsLeft = successes;
                logMessage(getLogger(), LogLevel_Error, "", 0, "", "", "-", LogArgsEnd);
            }
            allocationsLeft = -1;
            settle();

            // The same for the writer, while it begins a new file and starts housekeeping.
            const std::u16string first = getCrashLocatorPath();
            failOnOurThreads = true;
            for (long successes = 0; getCrashLocatorPath() == first; std::this_thread::yield()) {
                if (allocationsLeft < 0)
                    allocationsLeft = successes++;
                say(kPadding + "\t-");
            }
            allocationsLeft = -1;
            settle();
            say("recovered");
            settle();
        },
        {.modules = {"vozive"}});
    EXPECT_THAT(storedMessages(), ElementsAre("recovered"));
    EXPECT_THAT(logFiles(), SizeIs(testing::Le(3U))) << "no file is begun in vain";
}

TEST(Exit, DoesNotWaitForAStuckWriter) {
    const Site site;
    Host host = site.start([] {
        // This runs after the library's own handler.
        std::atexit([] {
            say("nor does this wait");
            pauseForTest();
        });
        timeTheExit();
        say("before");
        settle();
        pauseForTest();
        say("stuck");
    });
    host.waitForPause();
    {
        const HeldThread writer(host, "lumvara-log");
        if (!goesOnWhileHeld(writer, host))
            GTEST_SKIP() << "this user cannot trace the host";
        EXPECT_LT(timeOfExit(), kExitBound);
        EXPECT_THAT(logFiles(), SizeIs(1));
        EXPECT_THAT(storedMessages(), ElementsAre("before"));
    }
    // Let go while the process exits, the writer ends on its own, and nothing is left unjoined.
    host.resume();
}

TEST(Exit, NeitherWaitsForHousekeepingNorLeavesItUnjoined) {
    const Site site;
    std::string index;
    for (const char* name : {"1.hlog", "2.hlog", "3.hlog"}) {
        site.write(kLogDir / "old" / name, noise(2'000'000, 64));
        index += std::string(name) + "\told\t0\n";
    }
    site.write(kLogDir / "hlogindex", index);
    site.run([] {
        // The host's own clean-up outlasts the pass, which would then have ended unjoined.
        std::atexit([] { waitUntil([] { return loggingThreads().empty(); }); });
        timeTheExit();
        // A new file starts a pass, which takes its time over the large logs.
        say("first");
        const std::u16string first = getCrashLocatorPath();
        for (int line = 0; getCrashLocatorPath() == first; ++line)
            say(std::to_string(line) + kPadding);
        waitUntil([] { return fs::exists(kLogDir / "old/1.hlog.tmp") || fs::exists(kLogDir / "old/1.hlogz"); });
    });
    EXPECT_LT(timeOfExit(), kExitBound);
    EXPECT_FALSE(fs::exists(kLogDir / "old/3.hlogz")) << "the pass was not under way";
}

TEST(Exit, StoresWhatIsSaidDuringIt) {
    const Site site;
    site.run([] {
        std::atexit([] { say("after the library's own handler"); });
        say("before");
        static std::atomic<int> rounds = 0;
        std::thread([] {
            for (;; ++rounds) {
                say("-");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }).detach();
        waitUntil([] { return rounds > 0; });
    });
    EXPECT_THAT(storedMessages(), ElementsAre("before", "after the library's own handler"));

    fs::remove_all(kAppDir);
    pid_t pid = 0;
    {
        const Host host = site.start([] {
            std::atexit([] { say("the very first"); });
            say("filtered", LogLevel_Debug);
        });
        pid = host.pid();
    }
    EXPECT_THAT(storedMessages(), ElementsAre("the very first"));
    EXPECT_FALSE(fs::exists(sharedMemoryOf(pid)));
}

TEST(Exit, DestroysTheLoggerForALeakDetector) {
    const Site site;
    site.run(
        [] {
            std::atexit([] { say("too late"); });
            say("in time");
        },
        {.modules = {"vozive", "vld_x86"}});
    EXPECT_THAT(storedMessages(), ElementsAre("in time"));
    EXPECT_THAT(logIn(logFiles().at(0)), EndsWith("golh"));
}

TEST(Fork, TheChildNeitherLogsNorKeepsTheLogLocked) {
    const Site site;
    Host parent = site.start([] {
        // A child ends after the library's exit handler, but before a leak checker misses the other threads.
        std::atexit([] { _exit(EXIT_SUCCESS); });
        say("parent");
        settle();
        for (const bool lingers : {false, true}) {
            if (fork() == 0) {
                for (int line = 0; line < 2000; ++line)
                    say("child");
                if (lingers)
                    pauseForTest();
                std::exit(EXIT_SUCCESS);
            }
            int status = -1;
            wait(&status);
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(fs::exists(sharedMemoryOf(getpid())));
            say("parent again");
            settle();
        }
    });
    parent.waitForPause();
    EXPECT_TRUE(isLocked(logFiles().at(0)));
    EXPECT_TRUE(fs::remove(sharedMemoryOf(parent.pid())));
    parent.kill();
    EXPECT_FALSE(isLocked(logFiles().at(0)));
    EXPECT_THAT(storedMessages(), ElementsAre("parent", "parent again"));
    EXPECT_THAT(linesOf("events"), IsEmpty());
}

TEST(Signals, OfTheHostDoNotLandOnTheWriter) {
    const Site site;
    site.run([] {
        say("started");
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &signals, &before);
        EXPECT_FALSE(sigismember(&before, SIGTERM));
        kill(getpid(), SIGTERM);
        settle();
        EXPECT_EQ(sigwaitinfo(&signals, nullptr), SIGTERM);
    });
}

/// Takes the signals of broken pipes that wait for this thread, which blocks them, and gives their number.
int takeBrokenPipes() {
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    const timespec noWait{};
    int taken = 0;
    while (taken < 3 && sigtimedwait(&brokenPipe, nullptr, &noWait) == SIGPIPE)
        ++taken;
    return taken;
}

TEST(Signals, ThatAWriteRaisesAreTakenBackButNotThoseOfTheHost) {
    const Site site("systemmode=1");
    site.run([] {
        const int reader = pointStandardErrorAtPipe();
        // Registered before the first line, this runs after the library's own handler, so that lines are shown on
        // this thread.
        std::atexit([] {
            int ends[2] = {};
            EXPECT_EQ(pipe(ends), 0);
            dup2(ends[1], STDERR_FILENO);
            close(ends[1]);
            close(ends[0]);
            sigset_t brokenPipe;
            sigemptyset(&brokenPipe);
            sigaddset(&brokenPipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
            say("with none pending");
            EXPECT_EQ(takeBrokenPipes(), 0) << "the library left its own";
            pthread_kill(pthread_self(), SIGPIPE);
            say("with one pending for the thread");
            EXPECT_EQ(takeBrokenPipes(), 1) << "the library took the host's, or left its own";
            // Every thread blocks it, so that it waits.
            kill(getpid(), SIGPIPE);
            say("with one pending for the process");
            EXPECT_EQ(takeBrokenPipes(), 1) << "the library took the host's, or left its own";
            // A file at the largest size that its file system allows fails a write without a signal.
            const int full = open("full", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            off_t fits = 0;
            for (off_t bit = off_t{1} << 62; bit > 0; bit >>= 1)
                fits += ftruncate(full, fits + bit) == 0 ? bit : 0;
            ASSERT_EQ(ftruncate(full, fits), 0);
            ASSERT_EQ(write(full, "-", 1), -1);
            ASSERT_EQ(errno, EFBIG);
            dup2(full, STDERR_FILENO);
            sigset_t fileSize;
            sigemptyset(&fileSize);
            sigaddset(&fileSize, SIGXFSZ);
            pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
            kill(getpid(), SIGXFSZ);
            say("with one pending for the process and none raised");
            const timespec noWait{};
            EXPECT_EQ(sigtimedwait(&fileSize, nullptr, &noWait), SIGXFSZ) << "the library took the host's";
            // The test's result is settled before the handlers run.
            if (testing::Test::HasFailure())
                _exit(EXIT_FAILURE);
        });
        say("before");
        settle();
        close(reader);
    });
    EXPECT_THAT(storedMessages(),
                ElementsAre("before", "with none pending", "with one pending for the thread",
                            "with one pending for the process", "with one pending for the process and none raised"));
}

void expectOnlyTheRingToBeWritten() {
    say("first");
    say("second");
    waitUntil([] { return messagesInRing() == std::vector<std::string>{"first", "second"}; });
    EXPECT_TRUE(fs::exists(kAppDir));
    EXPECT_THAT(logFiles(), IsEmpty());
}

TEST(Disk, ThatIsFullLeavesTheHostRunning) {
    const Site site;
    const std::string mount = "mount -t tmpfs -o size=1500k none data";
    if (std::system(("unshare -rm " + mount).c_str()) != 0)
        GTEST_SKIP() << "this user cannot mount a small disk";
    site.run(
        [] {
            fs::create_directories(kLogDir);
            std::ofstream(kLogDir / "config") << "mindisksize=0";
            expectOnlyTheRingToBeWritten();
        },
        {.launcher = {"unshare", "-rm", "sh", "-c", mount + R"( && exec "$0" "$@")"}});
}

TEST(Disk, ALimitOnFileSizesLeavesTheHostRunning) {
    Site().run([] {
        const rlimit limit{1'000'000, 1'000'000};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        expectOnlyTheRingToBeWritten();
    });
}

TEST(Disk, ALogCutShortLeavesTheHostRunningAndARefusedOneEndsFileLogging) {
    const Site site("maxunzipcount=1");
    site.run([] {
        say("first");
        settle();
        fs::resize_file(logFiles().at(0), 0);
        waitUntil([] {
            for (int line = 0; line < 100; ++line)
                say(kPadding);
            return !messagesInRing().empty();
        });
    });
    EXPECT_THAT(logFiles(), SizeIs(1));
}

/// As a sandbox does; fails the test where the system cannot filter.
int filterCalls(std::initializer_list<std::pair<long, std::uint32_t>> actions, unsigned flags = 0) {
    const int result = filterSystemCalls(actions, flags);
    EXPECT_GE(result, 0) << std::strerror(errno);
    return result;
}

std::vector<std::string> numbered(int count) {
    std::vector<std::string> lines(count);
    std::ranges::generate(lines, [line = 0]() mutable { return std::to_string(line++); });
    return lines;
}

TEST(Sandbox, AFilterThatKillsTrapsOrRefusesTheCheckedCopyLosesNoLine) {
    enum When {
        BeforeTheFirstLine,
        OnAllThreadsLater,             ///< Once the writer has stored lines with no filter.
        OnTheHostsThreadBeforeItsExit, ///< Which has stored the first line with no filter, and stores those at exit.
    };
    struct Row {
        std::string name;
        std::uint32_t action;
        When when = BeforeTheFirstLine;
    };
    const Row rows[] = {
        {"kills the process", SECCOMP_RET_KILL_PROCESS},
        {"kills the thread", SECCOMP_RET_KILL_THREAD},
        {"traps", SECCOMP_RET_TRAP},
        {"EPERM", SECCOMP_RET_ERRNO | EPERM},
        {"ENOSYS", SECCOMP_RET_ERRNO | ENOSYS},
        {"EACCES", SECCOMP_RET_ERRNO | EACCES},
        {"EFAULT", SECCOMP_RET_ERRNO | EFAULT},
        {"EACCES, added on all threads later", SECCOMP_RET_ERRNO | EACCES, OnAllThreadsLater},
        {"kills the process, added on the host's thread before its exit", SECCOMP_RET_KILL_PROCESS,
         OnTheHostsThreadBeforeItsExit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Site site;
        site.write("action", std::to_string(row.action));
        site.write("when", std::to_string(row.when));
        site.run([] {
            const auto action = static_cast<std::uint32_t>(std::stoul(contentOf("action")));
            const auto when = static_cast<When>(std::stoi(contentOf("when")));
            if (when == BeforeTheFirstLine)
                filterCalls({{SYS_process_vm_writev, action}});
            // It runs after the library's own exit handler, which is registered at the first line.
            std::atexit([] {
                for (int line = 300; line < 310; ++line)
                    say(std::to_string(line));
            });
            for (int line = 0; line < 300; ++line) {
                if (line == 100 && when == OnAllThreadsLater) {
                    settle();
                    filterCalls({{SYS_process_vm_writev, action}}, SECCOMP_FILTER_FLAG_TSYNC);
                }
                say(std::to_string(line));
            }
            comesTrueWithin(std::chrono::seconds(20), [] { return storedMessages().size() >= 300; });
            if (when == OnTheHostsThreadBeforeItsExit)
                filterCalls({{SYS_process_vm_writev, action}});
        });
        EXPECT_EQ(storedMessages(), numbered(310));
    }
}

TEST(Sandbox, AFilterThatKillsOrTrapsTheSettingOfATimeKillsNoHost) {
    // Put on before the first line, the filter is inherited by the host's pass, which would give the archive of the
    // first log the time of that log. Put on all threads later, it comes after the writer has looked for filters, and
    // before the close of the first log, which would give the log the time of the moment.
    const struct {
        const char* name;
        std::uint32_t action;
        HostBody fill;
    } rows[] = {
        {"kills the process", SECCOMP_RET_KILL_PROCESS,
         [] {
             filterCalls({{SYS_utimensat, static_cast<std::uint32_t>(std::stoul(contentOf("action")))}});
             fillLogs(1, false);
         }},
        {"kills the thread", SECCOMP_RET_KILL_THREAD,
         [] {
             filterCalls({{SYS_utimensat, static_cast<std::uint32_t>(std::stoul(contentOf("action")))}});
             fillLogs(1, false);
         }},
        {"traps", SECCOMP_RET_TRAP,
         [] {
             filterCalls({{SYS_utimensat, static_cast<std::uint32_t>(std::stoul(contentOf("action")))}});
             fillLogs(1, false);
         }},
        {"kills the process, put on all threads later, a mapped log", SECCOMP_RET_KILL_PROCESS,
         [] {
             fillLogs(0, false);
             filterCalls({{SYS_utimensat, static_cast<std::uint32_t>(std::stoul(contentOf("action")))}},
                         SECCOMP_FILTER_FLAG_TSYNC);
             fillLogs(1, false);
         }},
        {"kills the process, put on all threads later, a log file", SECCOMP_RET_KILL_PROCESS,
         [] {
             constexpr int kLines = 2000;
             VozIveger logger(LogFlag_File);
             for (int line = 0; line < kLines; ++line) {
                 if (line == 100) {
                     filterCalls({{SYS_utimensat, static_cast<std::uint32_t>(std::stoul(contentOf("action")))}},
                                 SECCOMP_FILTER_FLAG_TSYNC);
                 }
                 say(logger, std::to_string(line) + ' ' + kPadding);
             }
             std::ofstream("said") << kLines;
             // The pass that the first log's close started, or one of this thread's, which has the filter too.
             waitUntil([] {
                 VozIveCleaner().run();
                 return std::ranges::any_of(namesIn(kAppDir),
                                            [](const std::string& name) { return name.ends_with(".hlogz"); });
             });
         }},
    };
    for (const auto& [name, action, fill] : rows) {
        SCOPED_TRACE(name);
        const Site site;
        site.write("action", std::to_string(action));
        site.run(fill);
        EXPECT_THAT(namesIn(kAppDir), Contains(EndsWith(".hlogz")));
        if (!contentOf("said").empty())
            expectOnlyTheNewestLinesLeft();
    }
}

TEST(Sandbox, AFilterThatRefusesToSetRoomAsideLosesNoLine) {
    // As a file system that lacks the call would: the room is then taken by writing zeros. The logs are mapped, and a
    // pass that lists them makes the index of logs grow.
    for (const int refusal : {ENOSYS, EPERM}) {
        SCOPED_TRACE(strerrorname_np(refusal));
        const Site site;
        site.write("refusal", std::to_string(refusal));
        site.run([] {
            filterCalls(
                {{SYS_fallocate, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(std::stoi(contentOf("refusal")))}});
            // Without a log, the lines would wait for one in vain.
            say("-");
            ASSERT_TRUE(comesTrueWithin(std::chrono::seconds(10), [] {
                return !linesIn(contentOf(getCrashLocatorPath())).empty();
            })) << "no log";
            fillLogs(1, false);
        });
        EXPECT_THAT(logFiles(), SizeIs(2));
        if (!contentOf("said").empty())
            expectOnlyTheNewestLinesLeft();
    }
}

TEST(Sandbox, AFilterThatInterruptsEveryCallHoldsUpNoHost) {
    // A filter's EINTR comes again however often the call is made. The checked copy is refused, so that the lines go
    // through the file.
    const struct {
        std::string name;
        long call;
    } rows[] = {{"pwrite64", SYS_pwrite64}, {"read", SYS_read}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Site site;
        site.write("call", std::to_string(row.call));
        site.run([] {
            const long call = std::stol(contentOf("call"));
            // A host held up fails by the alarm.
            alarm(20);
            filterCalls({{SYS_process_vm_writev, SECCOMP_RET_ERRNO | EPERM}, {call, SECCOMP_RET_ERRNO | EINTR}});
            for (int line = 0; line < 300; ++line)
                say(std::to_string(line));
            // Where no line can be written, they go to the memory ring, as on a full disk.
            if (call == SYS_pwrite64) {
                EXPECT_TRUE(comesTrueWithin(std::chrono::seconds(10), [] { return !messagesInRing().empty(); }));
            }
        });
    }
}

/// Where the last record of a log begins, and where it ends.
std::pair<std::size_t, std::size_t> lastRecordOf(std::string_view log) {
    std::pair<std::size_t, std::size_t> last{4, 4};
    for (std::size_t at = 4; at + 4 <= log.size() && log[at] == '\xFF';
         at += std::uint8_t(log[at + 2]) | std::uint8_t(log[at + 3]) << 8)
        last = {at, at + (std::uint8_t(log[at + 2]) | std::uint8_t(log[at + 3]) << 8)};
    return last;
}

/// Cuts a log to a length while the writer is storing a record in it through the file: after it has found the file
/// long enough, before it writes. Once, when it is asked to. The writer's writes wait for it, and the main thread's.
struct CutDuringAWrite {
    static void start() {
        std::thread([] {
            // The thread is there before the filter, which is thus not its own.
            listener.wait(-1);
            letHeldCallsGoOn(listener, [](const seccomp_notif& /*call*/) {
                if (const long at = cut.exchange(-1); at >= 0)
                    fs::resize_file(log, at);
            });
        }).detach();
        listener =
            filterCalls({{SYS_process_vm_writev, SECCOMP_RET_ERRNO | EPERM}, {SYS_pwrite64, SECCOMP_RET_USER_NOTIF}},
                        SECCOMP_FILTER_FLAG_NEW_LISTENER);
        listener.notify_all();
    }

    static void at(const fs::path& file, long length) {
        log = file;
        cut = length;
    }

    static inline std::atomic<int> listener = -1;
    static inline std::atomic<long> cut = -1;
    static inline fs::path log;
};

TEST(Disk, ALogCutShortOrDeletedWhileInUseLosesNoLaterLineEvenInASandbox) {
    // What is done to the live log. A cut inside its last record leaves the page under the writer partly in the file.
    // A cut while a record is written through the file leaves the writer a gap to grow the file over.
    // A cut far beyond the writer leaves what it has stored whole, but every later line goes to a new log all the same,
    // and only there.
    enum Damage { CutAtAPage, CutInsideTheLastRecord, CutBeyondTheWriter, Deleted, CutWhileWritten };
    const auto check = [](int refusal, Damage damage) {
        const char* const names[] = {"cut at a page", "cut inside the last record", "cut beyond the writer", "deleted",
                                     "cut while written"};
        SCOPED_TRACE(std::string(refusal ? strerrorname_np(refusal) : "no sandbox") + ", " + names[damage]);
        const Site site;
        site.write("refusal", std::to_string(refusal));
        site.write("damage", std::to_string(damage));
        site.run([] {
            const auto done = static_cast<Damage>(std::stoi(contentOf("damage")));
            if (done == CutWhileWritten)
                CutDuringAWrite::start();
            else if (const int error = std::stoi(contentOf("refusal")))
                filterCalls({{SYS_process_vm_writev, SECCOMP_RET_ERRNO | error}});
            for (int line = 0; line < 300; ++line)
                say("before" + std::to_string(line));
            settle();
            const fs::path log = logFiles().at(0);
            // The next lines go wholly into the writer's page, which a cut inside its last record leaves partly in the
            // file, wherever the page boundaries fall on this run.
            const auto inPage = [&] { return lastRecordOf(logIn(log)).second % 4096; };
            for (int pad = 0; done == CutInsideTheLastRecord && (inPage() < 256 || inPage() > 2048); ++pad) {
                ASSERT_LT(pad, 10);
                say(std::string(1000, '.'));
                settle();
            }
            // A cut while a record is written falls where a record begins, so that what the writer puts after the gap
            // is there, but no reader gets to it.
            const std::size_t last = lastRecordOf(logIn(log)).first;
            const std::size_t cut = done == CutAtAPage           ? 4096
                                    : done == CutBeyondTheWriter ? 1'000'000
                                    : done == CutWhileWritten    ? last
                                                                 : last + 20;
            if (done == Deleted) {
                fs::remove(log);
            } else if (done == CutWhileWritten) {
                CutDuringAWrite::at(log, static_cast<long>(cut));
            } else {
                fs::resize_file(log, cut);
            }
            std::ofstream("cut") << cut;
            for (int line = 0; line < 1000; ++line)
                say(std::to_string(line));
            settle();
        });

        const std::vector<fs::path> files = logFiles();
        ASSERT_THAT(files, SizeIs(damage == Deleted ? 1 : 2));
        if (damage == CutAtAPage || damage == CutInsideTheLastRecord) {
            EXPECT_THAT(logIn(files[0]), SizeIs(std::stoul(contentOf("cut")))) << "extended again";
        }
        const std::vector<std::string> later = numbered(1000);
        EXPECT_EQ(messagesIn(logIn(files.back())), later) << "all in a new log";
        if (damage != Deleted) {
            const std::vector<std::string> earlier = messagesIn(logIn(files[0]));
            const auto isLater = [&](const std::string& line) { return std::ranges::find(later, line) != later.end(); };
            EXPECT_EQ(std::ranges::count_if(earlier, isLater), 0) << "stored twice";
        }
    };
    // 0 stands for no sandbox.
    for (const int refusal : {0, EPERM, ENOSYS}) {
        for (const Damage damage : {CutAtAPage, CutInsideTheLastRecord, CutBeyondTheWriter, Deleted})
            check(refusal, damage);
    }
    check(EPERM, CutWhileWritten);
}

TEST(CrashLocator, LeadsAnotherProcessToTheLog) {
    const Site site;
    fs::path pointer;
    {
        const Host host = site.start([] {
            // Another copy of the library has the first name, and a killed process has left the second.
            platform::SharedView other;
            other.openNamed(makeCrashLocatorName(), 8);
            close(open(sharedMemoryOf(getpid(), "_0").c_str(), O_CREAT | O_RDWR, 0600));
            say("look here");
            settle();
            pauseForTest();
        });
        host.waitForPause();
        if (!std::ifstream("/proc/" + std::to_string(host.pid()) + "/mem"))
            GTEST_SKIP() << "this user cannot read the memory of another process";
        pointer = sharedMemoryOf(host.pid(), "_0");
        EXPECT_EQ(fs::status(pointer).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(contentOf(pointer).substr(4), std::string(4, '\0'));
        const std::string locator = memoryOf(host.pid(), field(contentOf(pointer), 0), 540);
        EXPECT_EQ(locator.substr(0, 4) + locator.substr(538), "HL20\r\n");
        EXPECT_THAT((std::array{field(locator, 4), field(locator, 12), field(locator, 20)}),
                    ElementsAre(540, 204'800, 2'048'000));
        EXPECT_NE(field(locator, 8), 0U);
        EXPECT_THAT(messagesIn(memoryOf(host.pid(), field(locator, 16), field(locator, 20))), ElementsAre("look here"));
        std::u16string path = fs::absolute(logFiles().at(0)).u16string();
        path.resize(257);
        EXPECT_EQ(locator.substr(24, 514), std::string(reinterpret_cast<const char*>(path.data()), 514));
    }
    EXPECT_FALSE(fs::exists(pointer));
}

TEST(CrashLocator, HoldsNoMoreAndNoLessThanThePath) {
    fillCrashLocator(nullptr, 0);
    updateCrashLocatorPath(std::u16string(300, u'x'));
    EXPECT_EQ(getCrashLocatorPath(), std::u16string(257, u'x'));
    EXPECT_EQ(std::string_view(getCrashLocator()->end, 2), "\r\n");
    updateCrashLocatorPath(u"short");
    EXPECT_EQ(std::ranges::count(getCrashLocator()->path, u'\0'), 252);
}

} // namespace
} // namespace lumvara::test
