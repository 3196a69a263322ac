// Other processes that share the log directory and hold its files: for a while, stopped, or killed.

#include "log/async_appender.h"
#include "log/cleaner.h"
#include "log/crash_locator.h"
#include "tests/log/site.h"
#include "tests/log/zip/samples.h"
#include "tests/support/system_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <list>
#include <set>
#include <thread>

namespace lumvara::test {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::Lt;
using testing::MatchesRegex;
using testing::SizeIs;

const std::string kPadding(1500, '.');

/// A rotation among them, so that each host begins a log and starts a pass of housekeeping while the peer holds on.
constexpr int kLogsPerHost = 2;

/// One is enough to meet the peer; another test has several hosts meet in the indexes. Each takes its time under the
/// sanitizers, where compression is slow.
constexpr int kHosts = 1;

/// Far more than the logs take: a host that logs into its ring ends all the same.
constexpr int kMostLines = 20'000;

void keepHouse() {
    VozIveCleaner().run();
}

/// Says numbered lines until the host has begun its last log, then pauses. The file "due" gets the number of lines that
/// no event reported as lost, and "slowest" the longest time that one log call took, in milliseconds.
void logThroughRotations() {
    const std::u16string last = std::u16string(u"_").append(decimalText(kLogsPerHost - 1)).append(kLogSuffix);
    int said = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (; said < kMostLines && !getCrashLocatorPath().ends_with(last); ++said) {
        const auto start = std::chrono::steady_clock::now();
        say(std::to_string(getpid()) + ' ' + std::to_string(said) + kPadding);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    const auto countEvents = reinterpret_cast<int (*)()>(dlsym(dlopen("./ruzuruz.dll", RTLD_NOW), "countEvents"));
    std::ofstream("due", std::ios::app) << said - countEvents() << '\n';
    std::ofstream("slowest", std::ios::app)
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << '\n';
    // A host that has fallen back to its ring would wait in vain.
    if (getCrashLocatorPath().ends_with(last))
        settle();
    pauseForTest();
}

/// Every line is stored once and in order, or was reported as dropped.
void expectEveryLineAccountedFor(const fs::path& folder = kAppDir) {
    std::map<std::string, int> next;
    std::size_t stored = 0;
    for (const std::string& message : storedMessages(folder)) {
        const std::size_t blank = message.find(' ');
        int& expected = next[message.substr(0, blank)];
        const int line = std::stoi(message.substr(blank));
        ASSERT_GE(line, expected) << message;
        expected = line + 1;
        ++stored;
    }
    std::size_t due = 0;
    for (const std::string& count : linesOf("due"))
        due += std::stoul(count);
    EXPECT_EQ(stored, due);
}

/// The indexes name exactly the logs and archives in the folders of the log directory, and the totals count what they
/// name.
void expectListsToMatchTheDisk() {
    std::set<std::string> logs;
    std::set<std::string> archives;
    for (const std::string& folder : namesIn(kLogDir)) {
        if (!fs::is_directory(kLogDir / folder))
            continue;
        for (const std::string& name : namesIn(kLogDir / folder)) {
            const std::string entry = std::string(name).append("\t").append(folder);
            EXPECT_TRUE(name.ends_with(".hlog") || name.ends_with(".hlogz")) << "left over: " << entry;
            (name.ends_with(".hlog") ? logs : archives).insert(entry);
        }
    }
    const auto listedIn = [](const char* index, std::int64_t* bytes) {
        std::set<std::string> entries;
        for (const std::string& line : linesOf(kLogDir / index)) {
            const std::size_t tab = line.rfind('\t');
            EXPECT_TRUE(entries.insert(line.substr(0, tab)).second) << "listed twice: " << line;
            if (bytes)
                *bytes += std::stoll(line.substr(tab + 1));
        }
        return entries;
    };
    // Only the differences are shown.
    const auto expectSame = [](const std::set<std::string>& listed, const std::set<std::string>& present) {
        std::vector<std::string> unlisted;
        std::vector<std::string> gone;
        std::ranges::set_difference(present, listed, std::back_inserter(unlisted));
        std::ranges::set_difference(listed, present, std::back_inserter(gone));
        EXPECT_THAT(unlisted, IsEmpty()) << "not listed";
        EXPECT_THAT(gone, IsEmpty()) << "listed, but gone";
    };
    std::int64_t archiveBytes = 0;
    expectSame(listedIn("hlogindex", nullptr), logs);
    expectSame(listedIn("logindex", &archiveBytes), archives);
    EXPECT_THAT(totals(), ElementsAre(std::ssize(logs), std::ssize(archives), archiveBytes));
}

/// A peer: holds the lock of the file that "lock" names, if any, until it is let go on.
void holdTheLockNamed() {
    const std::string name = contentOf("lock");
    const platform::LockedFile file = name.empty() ? platform::LockedFile() : hold(kLogDir / name);
    pauseForTest();
}

/// What a peer does with the lock that it holds while hosts log.
enum Peer { Holds, IsStopped };

TEST(Peers, ThatHoldALockCostNoLineAndNoListing) {
    // The first row holds nothing. A stopped peer costs as much as one that holds on, and so it is tried on the totals
    // and one of the indexes only.
    const std::pair<const char*, Peer> rows[] = {
        {"", Holds},
        {"logdata", Holds},
        {"logdata", IsStopped},
        {"hlogindex", Holds},
        {"hlogindex", IsStopped},
        {"logindex", Holds},
        {"marlo6_vozive_cleaninstance", Holds},
        {"other/held.hlog", Holds},
    };
    for (const auto& [lock, peer] : rows) {
        const std::string row = std::string(lock) + (peer == IsStopped ? ", stopped" : "");
        SCOPED_TRACE(row);
        const Site site;
        // A log of another host, which no pass may compress while it is held, lies beside those of the hosts.
        site.write(kLogDir / "other/held.hlog", "HL20");
        site.write(kLogDir / "hlogindex", "held.hlog\tother\t4\n");
        setStats({.unzippedCount = 1});
        site.write("lock", lock);
        {
            // The holder lets go first, and the hosts exit after it.
            std::list<Host> hosts;
            const Host holder = site.start(holdTheLockNamed);
            holder.waitForPause();
            if (peer == IsStopped)
                kill(holder.pid(), SIGSTOP);
            for (int host = 0; host < kHosts; ++host)
                hosts.emplace_back(site.root() / "host", HostKind(), logThroughRotations);
            for (const Host& host : hosts)
                host.waitForPause();
            if (peer == IsStopped)
                kill(holder.pid(), SIGCONT);
        }
        site.run(keepHouse);

        expectEveryLineAccountedFor();
        EXPECT_GE(std::ssize(logFiles()), kHosts * kLogsPerHost) << "file logging went on";
        for (const std::string& slowest : linesOf("slowest"))
            EXPECT_THAT(std::stoi(slowest), Lt(kSharedFileTimeout.count() / 2)) << "a log call waited";
        expectListsToMatchTheDisk();
    }
}

TEST(Peers, ThatHoldAListForTheWholeLifeOfHostsLeaveNoneOfTheirLogsUnlistedAfterTheNextPass) {
    for (const char* lock : {"logdata", "hlogindex"}) {
        SCOPED_TRACE(lock);
        const Site site;
        site.write("lock", lock);
        {
            // The hosts exit before the holder lets go.
            const Host holder = site.start(holdTheLockNamed);
            holder.waitForPause();
            std::list<Host> hosts;
            for (int host = 0; host < 2; ++host)
                hosts.emplace_back(site.root() / "host", HostKind(), logThroughRotations);
            for (const Host& host : hosts)
                host.waitForPause();
        }
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), IsEmpty());
        site.run(keepHouse);

        expectEveryLineAccountedFor();
        EXPECT_THAT(logFiles(), testing::SizeIs(2 * kLogsPerHost));
        EXPECT_THAT(namesIn(kAppDir), testing::Each(testing::EndsWith(".hlogz"))) << "nobody holds them";
        expectListsToMatchTheDisk();
    }
}

TEST(Peers, ThatHoldAnIndexForAWhileHaveTheLogListedBesideTheWriterOrByTheNextRescan) {
    const Site site;
    platform::LockedFile index = hold(kLogDir / "hlogindex");
    {
        const Host host = site.start([] {
            timeTheExit();
            say("first");
            pauseForTest();
            const std::u16string first = getCrashLocatorPath();
            while (getCrashLocatorPath() == first)
                say(kPadding);
        });
        host.waitForPause();
        index = {};
        EXPECT_TRUE(comesTrueWithin(2 * kSharedFileTimeout, [] { return !linesOf(kLogDir / "hlogindex").empty(); }))
            << "the first log waits for the exit";

        // The host begins a second log, and ends, while the index is held.
        index = hold(kLogDir / "hlogindex");
        host.resume();
    }
    EXPECT_LT(timeOfExit(), 2 * kStopTimeout);
    index = {};
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), testing::SizeIs(1));
    site.run(keepHouse, kSuiteHost);
    expectListsToMatchTheDisk();
}

/// A writer as writers of every build have been: it makes its log, and only then locks it and writes a line, "line".
/// It pauses between the two steps.
void writeALogInTwoSteps() {
    const fs::path log = kAppDir / "early.hlog";
    platform::File made = platform::File::openForWriting(log.u16string(), platform::WriteMode::CreateNew);
    ASSERT_TRUE(made);
    pauseForTest();
    platform::LockedFile locked([&] { return std::move(made); });
    ASSERT_TRUE(locked);
    // A text shorter than eight bytes is not scrambled.
    EXPECT_TRUE(locked.append(std::string("HL20\xFF\x03\x08\0line", 12) + "golh"));
}

TEST(Peers, ThatKeepHouseTakeNoLogBeforeItsWriterHasLockedItAndCompressItOnceTheWriterIsGone) {
    // The log is found on no list, or a daily rescan has listed it, as it lists all that it finds.
    for (const std::string listed : {"", "early.hlog\thost\t0"}) {
        SCOPED_TRACE(listed.empty() ? "unlisted" : "listed");
        const Site site;
        fs::create_directories(kAppDir);
        site.write(kLogDir / "hlogindex", listed.empty() ? "" : listed + '\n');
        setStats({.unzippedCount = listed.empty() ? 0 : 1});
        {
            const Host writer = site.start(writeALogInTwoSteps);
            writer.waitForPause();
            site.run(keepHouse);
            EXPECT_THAT(namesIn(kAppDir), ElementsAre("early.hlog")) << "a pass took the log";
            EXPECT_EQ(contentOf(kLogDir / "hlogindex"), listed.empty() ? "" : listed + '\n');
            writer.resume();
        }
        site.run(keepHouse);
        EXPECT_THAT(namesIn(kAppDir), ElementsAre("early.hlogz"));
        EXPECT_THAT(linesIn(logIn(kAppDir / "early.hlogz")), ElementsAre("line"));
        expectListsToMatchTheDisk();
    }
}

/// Has a peer lock each new log of this host before its writer can, as one may that finds the log first, and hold it
/// while the writer tries for 20 ms. The peer is a thread that was there before the filter on `flock`, which thus makes
/// the writer's tries wait for it. It notes in the file "held" the name of each log that it held.
struct PeerLocksNewLogs {
    static void start() {
        std::thread([] {
            listener.wait(-1);
            // Descriptors stay open, so that no later log gets the number of a file that was held before.
            std::vector<int> seen;
            std::set<ino_t> inodes;
            int held = -1;
            auto letGo = std::chrono::steady_clock::time_point::max();
            letHeldCallsGoOn(listener, [&](const seccomp_notif& call) {
                const std::string descriptor = "/proc/self/fd/" + std::to_string(call.data.args[0]);
                std::error_code error;
                const fs::path file = fs::read_symlink(descriptor, error);
                struct stat status {};
                const bool isNew = file.extension() == ".hlog" && stat(descriptor.c_str(), &status) == 0
                                   && inodes.insert(status.st_ino).second;
                if (held >= 0 && (isNew || std::chrono::steady_clock::now() >= letGo))
                    flock(std::exchange(held, -1), LOCK_UN);
                if (isNew) {
                    held = open(descriptor.c_str(), O_RDONLY | O_CLOEXEC);
                    seen.push_back(held);
                    EXPECT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
                    letGo = std::chrono::steady_clock::now() + 20ms;
                    std::ofstream("held", std::ios::app) << file.filename().string() << '\n';
                    if (toMove > 0 && toMove-- > 0)
                        fs::rename(file, fs::path(file) += ".moved");
                }
            });
        }).detach();
        listener = filterSystemCalls({{SYS_flock, SECCOMP_RET_USER_NOTIF}}, SECCOMP_FILTER_FLAG_NEW_LISTENER);
        EXPECT_GE(listener, 0) << std::strerror(errno);
        listener.notify_all();
    }

    static inline std::atomic<int> listener = -1;
    /// How many of the logs that it holds it also moves away, as a pass that compressed them would.
    static inline int toMove = 0;
};

TEST(Peers, ThatHoldANewLogForAMomentLeaveItToItsWriterOrHaveItTakeTheNextNameWhereTheyMovedIt) {
    {
        const Site site;
        site.run([] {
            PeerLocksNewLogs::start();
            say("first");
        });
        EXPECT_THAT(linesOf("held"), SizeIs(1));
        EXPECT_THAT(namesIn(kAppDir), ElementsAre(MatchesRegex("[0-9]{12}_host_[0-9]+\\.hlog")));
        EXPECT_THAT(storedMessages(), ElementsAre("first"));
    }
    {
        const Site site;
        site.run([] {
            PeerLocksNewLogs::toMove = 1;
            PeerLocksNewLogs::start();
            say("first");
        });
        // The writer takes the next name, and nothing goes to the file that was moved.
        EXPECT_THAT(linesOf("held"), SizeIs(2));
        EXPECT_THAT(storedMessages(), ElementsAre("first"));
        EXPECT_THAT(namesIn(kAppDir), Contains(EndsWith(".hlog.moved")));
        for (const std::string& name : namesIn(kAppDir)) {
            if (name.ends_with(".moved")) {
                EXPECT_THAT(linesIn(contentOf(kAppDir / name)), IsEmpty()) << name;
            }
        }
    }
}

bool listerRuns() {
    return std::ranges::any_of(namesIn("/proc/self/task"), [](const std::string& id) {
        std::string name;
        std::ifstream("/proc/self/task/" + id + "/comm") >> name;
        return name == "lumvara-list";
    });
}

TEST(Peers, ThatHoldAnIndexLongerThanTheListerWaitsHaveTheLogListedByTheNextPassOfItsProcess) {
    const Site site;
    platform::LockedFile index = hold(kLogDir / "hlogindex");
    {
        const Host host = site.start([] {
            say("first");
            waitUntil(listerRuns);
            waitUntil([] { return !listerRuns(); });
            pauseForTest();
            VozIveCleaner().run();
            pauseForTest();
        });
        host.waitForPause();
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), IsEmpty());
        index = {};
        host.resume();
        host.waitForPause();
        // Its writer holds it, and so no pass lists it but one of its own process.
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), testing::SizeIs(1)) << "the log waits for the exit";
        EXPECT_THAT(totals(), ElementsAre(1, 0, 0));
    }
    expectListsToMatchTheDisk();
}

/// Whether a process holds the lock of a file, as the system tells anyone who asks, without touching the lock.
bool holdsLock(pid_t process, const fs::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0)
        return false;
    const std::string inode = ':' + std::to_string(status.st_ino) + ' ';
    const std::string holder = ' ' + std::to_string(process) + ' ';
    for (const std::string& line : linesOf("/proc/locks")) {
        if (line.find(" FLOCK ") != std::string::npos && line.find(holder) != std::string::npos
            && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

TEST(Peers, ThatHoldAnIndexKeepNoOtherPassFromTheRest) {
    // While a peer holds the index of archives, passes of others wait for it one after another. Meanwhile a host begins
    // a log and ends.
    const Site site;
    platform::LockedFile archives = hold(kLogDir / "logindex");
    {
        const Host passes = site.start([] {
            pauseForTest();
            for (const auto end = std::chrono::steady_clock::now() + 4 * kSharedFileTimeout;
                 std::chrono::steady_clock::now() < end;)
                VozIveCleaner().run();
        });
        passes.waitForPause();
        passes.resume();
        waitUntil([&] { return holdsLock(passes.pid(), kLogDir / "marlo6_vozive_cleaninstance"); });
        {
            const Host host(site.root() / "host", HostKind(), [] {
                timeTheExit();
                say("first");
            });
        }
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), testing::SizeIs(1)) << "the log was not listed";
        EXPECT_LT(timeOfExit(), 2 * kStopTimeout);
    }
    archives = {};
    site.run(keepHouse);
    expectListsToMatchTheDisk();
}

std::size_t filesIn(const fs::path& folder) {
    return namesIn(folder).size();
}

/// The first batch of deletions takes them below the limit, and the logs' archives are the newest.
constexpr int kOldArchives = 300;
constexpr int kMaxArchives = 300;

/// A step of a pass at which it is killed, and what holds it there: a lock that a peer holds, which the pass waits for,
/// or the files that it is at work on.
struct KillPoint {
    const char* step;
    const char* peerHolds;
    bool (*reached)(pid_t pass);
    bool leftover = false; ///< A temporary file that only a rescan deletes.
};

const KillPoint kKillPoints[] = {
    {"reading the index of logs", "hlogindex",
     [](pid_t pass) { return holdsLock(pass, kLogDir / "marlo6_vozive_cleaninstance"); }},
    // As soon as it has begun on the second log, or a little later.
    {"compressing a log", "",
     [](pid_t /*pass*/) { return fs::exists(kLogDir / "a/5002.hlog.tmp") || fs::exists(kLogDir / "a/5002.hlogz"); }},
    {"listing the archives", "logindex", [](pid_t /*pass*/) { return fs::exists(kLogDir / "a/5003.hlogz"); }},
    {"counting the archives", "logdata", [](pid_t /*pass*/) { return fs::exists(kLogDir / "a/5003.hlogz"); }},
    {"rescanning", "hlogindex", [](pid_t /*pass*/) { return !fs::exists(kLogDir / "a/left.hlog.tmp"); }, true},
    // Both the name and the age make this the first to go.
    {"deleting archives", "", [](pid_t /*pass*/) { return !fs::exists(kLogDir / "old/1000.hlogz"); }},
};

TEST(Peers, LoseNoFileWhenAPassIsKilledAtAnyStep) {
    for (const KillPoint& point : kKillPoints) {
        SCOPED_TRACE(point.step);
        const Site site("maxhistorycount=" + std::to_string(kMaxArchives));
        std::map<std::string, std::string> logs;
        std::string index;
        for (const char* name : {"5001.hlog", "5002.hlog", "5003.hlog"}) {
            logs[name] = noise(300'000, 64);
            site.write(kLogDir / "a" / name, logs[name]);
            index += std::string(name) + "\ta\t2048000\n";
        }
        site.write(kLogDir / "hlogindex", index);
        if (point.leftover)
            site.write(kLogDir / "a/left.hlog.tmp", "");
        index.clear();
        for (int age = 0; age < kOldArchives; ++age) {
            const std::string name = std::to_string(1000 + age) + ".hlogz";
            fs::last_write_time(site.write(kLogDir / "old" / name, ""),
                                fs::file_time_type::clock::now() - std::chrono::hours(kOldArchives - age));
            index += name + "\told\t0\n";
        }
        site.write(kLogDir / "logindex", index);
        setStats({.unzippedCount = 3, .zippedCount = kOldArchives});
        site.write("lock", point.peerHolds);

        {
            const Host holder = site.start(holdTheLockNamed, kSuiteHost);
            holder.waitForPause();
            Host pass(site.root() / kSuiteHost.executable, kSuiteHost, [] {
                VozIveCleaner().run();
                pauseForTest();
            });
            // Without a pause, as some steps are short.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!point.reached(pass.pid()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_TRUE(point.reached(pass.pid())) << "the pass went by";
            pass.kill();
        }
        site.run(keepHouse);

        for (const auto& [name, bytes] : logs)
            EXPECT_TRUE(logIn(kLogDir / "a" / (name + 'z')) == bytes) << name;
        EXPECT_LE(filesIn(kLogDir / "old"), kOldArchives);
        expectListsToMatchTheDisk();
    }
}

} // namespace
} // namespace lumvara::test
