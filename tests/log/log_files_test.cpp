// The log directory: its configuration, names, indexes and housekeeping.

#include "log/async_appender.h"
#include "log/cleaner.h"
#include "log/crash_locator.h"
#include "log/file_appenders.h"
#include "log/log_config.h"
#include "tests/log/site.h"
#include "tests/log/zip/samples.h"
#include "tests/support/system_calls.h"

#include <linux/seccomp.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <thread>

namespace lumvara::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::SizeIs;

void keepHouse() {
    VozIveCleaner().run();
}

/// The younger, the lower, as for a host whose counter has started again or that runs beside an older one.
std::string archiveName(int age) {
    return std::to_string(9999 - age) + ".hlogz";
}

/// Makes, lists and counts archives in the folder "old", a second apart and the last an hour ago. They take no room.
void addArchives(const Site& site, int count, std::uint32_t size) {
    const auto start = fs::file_time_type::clock::now() - 1h - count * 1s;
    std::string index;
    for (int i = 0; i < count; ++i) {
        const fs::path archive = site.write(kLogDir / "old" / archiveName(i), "");
        fs::resize_file(archive, size);
        fs::last_write_time(archive, start + i * 1s);
        index += archiveName(i) + "\told\t" + std::to_string(size) + '\n';
    }
    site.write(kLogDir / "logindex", index);
    setStats({.zippedCount = count, .zippedBytes = std::int64_t{count} * size});
}

TEST(LogConfig, IsReadOnceAndUpToItsFirstGap) {
    const Site site("a=1\r\na= 12x\nnegative=-1\nletters=x\nb =2\nhuge=99999999999\ncleantime=100\n\nlate=1");
    site.run([] {
        const auto value = [](const char* key) { return getLogConfigInt({key, 77}); };
        EXPECT_EQ(value("a"), 12);
        fs::remove(kLogDir / "config");
        EXPECT_THAT(
            (std::array{value("negative"), value("letters"), value("b"), value("b "), value("huge"), value("late")}),
            ElementsAre(77, 0, 77, 2, INT_MAX, 77));

        std::srand(1);
        const int hostsNumber = std::rand();
        std::srand(1);
        const std::int64_t before = std::time(nullptr);
        const std::int64_t planned = getNextCleanTime();
        EXPECT_GE(planned, before + 100);
        EXPECT_LT(planned, std::time(nullptr) + 200);
        EXPECT_EQ(std::rand(), hostsNumber);
    });

    std::string lines;
    for (int line = 1; line <= 21; ++line)
        lines += "last=" + std::to_string(line) + '\n';
    site.write(kLogDir / "config", lines);
    site.run([] { EXPECT_EQ(getLogConfigInt({"last", 0}), 20); });
}

TEST(LogFolder, FollowsTheHost) {
    const std::pair<HostKind, std::string> cases[] = {
        {{"omn", {"vhalcyon", "qalcore"}}, "qal timer rescan"},
        {{"omn", {"vhalcyon"}}, "halcyon timer"},
        {{"omn", {"vozive"}}, "omnsuite"},
        {{"OMN.v2.exe", {"omncore", "vozive"}}, "OMN.v2"},
        {{"OMN.v2.exe", {"omncore"}}, ""},
    };
    const Site site;
    for (const auto& [kind, expected] : cases) {
        site.run(
            [] {
                say("hello");
                std::ofstream answer("answer");
                answer << (isCleanTimerHost() ? " timer" : "") << (isRescanHost() ? " rescan" : "");
            },
            kind);
        std::string folders;
        for (const std::string& name : namesIn(kLogDir)) {
            if (fs::is_directory(kLogDir / name) && fs::remove_all(kLogDir / name) == 2)
                folders += name;
        }
        EXPECT_EQ(folders + contentOf("answer"), expected);
    }
}

TEST(LogFileName, IsTheFirstThatNoFormOfALogHas) {
    const Site site;
    site.run([] {
        std::u16string first;
        ASSERT_TRUE(makeUniqueLogFileName(first, u"") && makeLogFileFolder(first));
        const std::string base = fs::path(first).replace_extension();
        const auto nextAfter = [&](const char* taken) {
            std::ofstream(base + taken).put('x');
            std::u16string path;
            makeUniqueLogFileName(path, u"another stem");
            return fs::path(path).string().substr(base.size());
        };
        EXPECT_EQ(nextAfter("_1.hlogz"), ".hlog");
        EXPECT_EQ(nextAfter(".hlog"), "_2.hlog");
        EXPECT_EQ(nextAfter("_2.hlog.tmp"), "_3.hlog");
        EXPECT_EQ(nextAfter("_3.hlogz.tmpz"), "_4.hlog");
    });
}

TEST(LogIndex, TakesOnlyLinesThatStayInTheLogDirectory) {
    const Site site;
    site.run([] {
        const auto entry = LogIndexEntry::parse("ä.hlogz\tapp\t +12x");
        ASSERT_TRUE(entry);
        EXPECT_EQ(fs::path(entry->path), fs::absolute(kLogDir / "app/ä.hlogz"));
        EXPECT_EQ(entry->toLine(), "ä.hlogz\tapp\t12\n");
        using namespace std::string_view_literals;
        for (const std::string_view line :
             {""sv, "a.hlog\tapp"sv, "a.hlog\tapp\tx"sv, "a.hlog\tapp\t4294967296"sv, "a.txt\tapp\t1"sv,
              "../a.hlog\tapp\t1"sv, "a.hlog\t..\t1"sv, "a.hlog\t.\t1"sv, "a.hlog\t\t1"sv, "a.hlog\tapp/../..\t1"sv,
              "a\0.hlog\tapp\t1"sv, "\xFF.hlog\tapp\t1"sv})
            EXPECT_FALSE(LogIndexEntry::parse(line)) << line;
    });
}

TEST(LogIndex, KeepsANewLineApartFromALastOneThatWasCutOff) {
    const Site site;
    site.write(kLogDir / "hlogindex", "cut.hlog\tother\t4");
    site.run([] { say("first"); });
    const std::vector<std::string> lines = linesOf(kLogDir / "hlogindex");
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[0], "cut.hlog\tother\t4");
    EXPECT_EQ(lines[1], logFiles()[0].filename().string() + "\thost\t2048000");
}

TEST(CanWriteLog, HeedsTheTotalsAndTheDisk) {
    const Site site;
    site.run([] {
        constexpr std::int64_t kLimit = 100 << 20;
        const std::pair<LogStats, bool> cases[] = {
            {{.unzippedCount = 49, .zippedCount = 9999, .zippedBytes = kLimit}, true},
            {{.unzippedCount = 50}, false},
            {{.zippedBytes = kLimit + 1}, false},
            {{.version = 1, .unzippedCount = 50}, true},
        };
        for (const auto& [stats, allowed] : cases) {
            setStats(stats);
            EXPECT_EQ(canWriteLog(), allowed) << stats.unzippedCount << ' ' << stats.zippedBytes;
        }
        std::ofstream("a.hlogz").put('x');
        appendIndexEntry(u"./a.hlogz", 3, true);
        EXPECT_THAT(totals(), ElementsAre(0, 1, 3)) << "an invalid record is replaced";

        fs::remove_all("data");
        EXPECT_TRUE(canWriteLog()) << "the disk is asked about before the folder exists";
    });

    site.write(kLogDir / "config", "mindisksize=0\nmaxunzipcount=0\nmaxhistorysize=0");
    setStats({.unzippedCount = INT64_MAX, .zippedBytes = INT64_MAX});
    site.run([] {
        EXPECT_TRUE(canWriteLog());
        std::ofstream("a.hlogz").put('x');
        appendIndexEntry(u"./a.hlogz", UINT32_MAX, true);
        EXPECT_FALSE(hasPendingEntries());
    });
    site.write(kLogDir / "config", "mindisksize=2000000000");
    setStats({});
    site.run([] { EXPECT_FALSE(canWriteLog()); });
    site.run([] {
        // As in a sandbox that refuses to tell the figures of the disk, which are then not known to be short.
        ASSERT_GE(filterSystemCalls({{SYS_statfs, SECCOMP_RET_ERRNO | EPERM}}), 0);
        EXPECT_TRUE(canWriteLog());
    });
}

TEST(SharedFiles, AreNotWaitedForByThoseWhoLog) {
    const Site site;
    site.run([] {
        const auto atOnce = [](auto action) {
            const auto start = std::chrono::steady_clock::now();
            const auto result = action();
            EXPECT_LT(std::chrono::steady_clock::now() - start, kSharedFileTimeout / 5);
            return result;
        };
        const auto list = [](const char16_t* path, std::uint32_t size, bool zipped) {
            std::ofstream(fs::path(path)).put('x');
            appendIndexEntry(path, size, zipped);
            return 0;
        };
        {
            const platform::LockedFile held = hold(kLogDir / "logdata");
            EXPECT_TRUE(atOnce(canWriteLog)) << "totals that are held set no limit";
            atOnce([&] { return list(u"./a.hlog", 5, false); });
        }
        {
            const platform::LockedFile held = hold(kLogDir / "hlogindex");
            atOnce([&] { return list(u"./b.hlog", 6, false); });
            EXPECT_FALSE(listPendingEntries(std::chrono::steady_clock::now() + 20ms));
        }
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), IsEmpty()) << "nothing is listed that is not counted";
        EXPECT_TRUE(listPendingEntries(std::chrono::steady_clock::now() + kSharedFileTimeout));
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("a.hlog\thost\t5", "b.hlog\thost\t6"));
        std::ofstream("c.hlogz") << "1234567";
        appendIndexEntry(u"./c.hlogz", 0, true);
        EXPECT_THAT(linesOf(kLogDir / "logindex"), ElementsAre("c.hlogz\thost\t7"));
        EXPECT_THAT(totals(), ElementsAre(2, 1, 7));
    });
}

TEST(SharedFiles, GetNoPendingEntryListedThatAnotherProcessHasListedOrThatIsGone) {
    const Site site;
    site.run([] {
        {
            const platform::LockedFile held = hold(kLogDir / "hlogindex");
            for (const char* name : {"a.hlog", "b.hlog", "c.hlog"}) {
                std::ofstream(name).put('x');
                appendIndexEntry((fs::path(".") / name).u16string(), 9, false);
            }
            // Meanwhile another process finds a closed log on no list, and lists and counts it.
            std::ofstream(kLogDir / "hlogindex") << "a.hlog\thost\t1\n";
            setStats({.unzippedCount = 1});
            fs::remove("c.hlog");
        }
        EXPECT_TRUE(listPendingEntries(std::chrono::steady_clock::now() + kSharedFileTimeout));
        EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("a.hlog\thost\t1", "b.hlog\thost\t9"));
        EXPECT_THAT(totals(), ElementsAre(2, 0, 0));
    });
}

/// The processor time that this process has taken, on all its threads.
std::chrono::nanoseconds processorTime() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

TEST(SharedFiles, ThatCannotGrowAreTriedOnceForANewLogAndNotAgainAtTheEnd) {
    const Site site;
    // Lines that name nothing make the index larger than a small log.
    site.write(kLogDir / "hlogindex", std::string(4096, '\n'));
    site.run([] {
        // As on a full disk, where nothing else takes a new log's entry either.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fs::file_size(kLogDir / "hlogindex"), RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto start = processorTime();
        {
            VozIveFileMappingAppender appender(u"stem", 208, false);
            ASSERT_TRUE(appender.open());
            // As at the exit, which waits for the thread that lists.
            appender.finish(std::chrono::steady_clock::now() + kStopTimeout);
        }
        EXPECT_TRUE(hasPendingEntries()) << "the index grew";
        // A few milliseconds, also under the sanitizers: tried again at once, it took all the exit's time.
        EXPECT_LT(processorTime() - start, kStopTimeout / 3);
    });
}

TEST(Housekeeping, CompressesFinishedLogsOnly) {
    const Site site;
    for (const char* name : {"a/done.hlog", "a/live.hlog", "a/own.hlog"})
        site.write(kLogDir / name, name);
    const auto written = fs::file_time_type::clock::now() - 1h - 123ns;
    fs::last_write_time(kLogDir / "a/done.hlog", written);
    const fs::path outside = site.write("outside/file.hlog", "not ours");
    fs::create_symlink(outside, kLogDir / "a/link.hlog");
    fs::create_symlink(outside, kLogDir / "a/done.hlogz.tmpz");
    fs::create_symlink(outside.parent_path(), kLogDir / "b");
    site.write(kLogDir / "hlogindex", "own.hlog\ta\t9\nlive.hlog\ta\t9\ndone.hlog\ta\t9\ngone.hlog\ta\t9\n"
                                      "link.hlog\ta\t9\nfile.hlog\tb\t9\n");
    site.write(kLogDir / "logindex", "gone.hlogz\ta\t5\n");
    setStats({.unzippedCount = 6, .zippedCount = 1, .zippedBytes = 5});
    const platform::LockedFile live = hold(kLogDir / "a/live.hlog");
    const HostBody pass = [] {
        updateCrashLocatorPath(fs::absolute(kLogDir / "a/own.hlog").u16string());
        keepHouse();
    };

    {
        const platform::LockedFile otherPass = hold(kLogDir / "marlo6_vozive_cleaninstance");
        site.run(pass);
        EXPECT_THAT(totals(), ElementsAre(6, 1, 5));
    }
    site.run(pass);
    EXPECT_THAT(namesIn(kLogDir / "a"), ElementsAre("done.hlogz", "link.hlog", "live.hlog", "own.hlog"));
    const auto size = fs::file_size(kLogDir / "a/done.hlogz");
    EXPECT_EQ(logIn(kLogDir / "a/done.hlogz"), "a/done.hlog");
    EXPECT_EQ(fs::last_write_time(kLogDir / "a/done.hlogz"), written) << "the archive keeps the log's age";
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("live.hlog\ta\t9", "own.hlog\ta\t9"));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), ElementsAre("done.hlogz\ta\t" + std::to_string(size)));
    EXPECT_THAT(totals(), ElementsAre(2, 1, size)) << "what is gone is no longer counted";
    EXPECT_EQ(contentOf(outside), "not ours");
    EXPECT_THAT(linesOf("events"), IsEmpty());
}

TEST(Housekeeping, KeepsALogThatItCouldNotCompress) {
    const Site site("report=7");
    site.write(kLogDir / "a/log.hlog", "precious");
    site.write(kLogDir / "hlogindex", "log.hlog\ta\t9\n");
    setStats({.unzippedCount = 1});
    site.run([] {
        // Room for the entry, but not for the archive's directory.
        const rlimit limit{120, 120};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        keepHouse();
    });
    // Nor is an archive ever written without a password.
    site.writeSecrets(Site::kConfigKey, Site::kLogKey, "");
    site.run(keepHouse);

    EXPECT_THAT(linesOf("events"), ElementsAre("public_vozive_error code=1024 err=3 name=log pb=7 (0, 0, 7)"));
    EXPECT_THAT(namesIn(kLogDir / "a"), ElementsAre("log.hlog"));
    EXPECT_EQ(contentOf(kLogDir / "a/log.hlog"), "precious");
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("log.hlog\ta\t9"));
    EXPECT_THAT(totals(), ElementsAre(1, 0, 0));
}

TEST(Housekeeping, ListsAnArchiveBeforeItUnlistsItsLogEvenWhereTheIndexCannotGrow) {
    const Site site;
    // A pass was killed after it had compressed the log. The new line comes first in the index of archives.
    site.write(kLogDir / "a/1.hlogz", "z");
    site.write(kLogDir / "hlogindex", "1.hlog\ta\t9\n");
    std::string index;
    for (int i = 100; i < 110; ++i)
        index += site.write(kLogDir / "b" / (std::to_string(i) + ".hlogz"), "").filename().string() + "\tb\t0\n";
    site.write(kLogDir / "logindex", index);
    setStats({.unzippedCount = 1, .zippedCount = 10});
    site.run([] {
        const rlimit limit{fs::file_size(kLogDir / "logindex") + 4, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        keepHouse();
    });
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("1.hlog\ta\t9"));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(10));

    site.run(keepHouse);
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), IsEmpty());
    EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(11));
    EXPECT_THAT(totals(), ElementsAre(0, 11, 1));
}

TEST(Housekeeping, UnlistsWhatIsGoneButCompressesNothingWhereTheDiskIsLow) {
    const Site site("mindisksize=2000000000");
    site.write(kLogDir / "a/kept.hlog", "HL20");
    site.write(kLogDir / "a/old.hlogz", "");
    site.write(kLogDir / "hlogindex", "kept.hlog\ta\t4\ngone.hlog\ta\t4\n");
    site.write(kLogDir / "logindex", "old.hlogz\ta\t0\ngone.hlogz\ta\t9\n");
    setStats({.unzippedCount = 2, .zippedCount = 2, .zippedBytes = 9});
    site.run(keepHouse);
    EXPECT_THAT(namesIn(kLogDir / "a"), ElementsAre("kept.hlog")) << "the limits delete every archive";
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("kept.hlog\ta\t4"));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), IsEmpty());
    EXPECT_THAT(totals(), ElementsAre(1, 0, 0));
}

TEST(Housekeeping, DeletesTheOldestArchivesInBatches) {
    const struct {
        const char* config;
        int count;
        std::uint32_t size;
        int left;
    } cases[] = {
        {"", 200, 1024, 200},
        {"", 201, 1024, 140},
        {"maxhistorycount=5", 20, 1024, 0},
        {"maxhistorysize=500", 10, 11 << 20, 6}, // capped at 100, and the first batch goes by count
        {"maxhistorysize=3", 10, 1 << 20, 2},
        {"mindisksize=2000000000", 10, 1024, 0},
    };
    for (const auto& [config, count, size, left] : cases) {
        SCOPED_TRACE(testing::Message() << config << ' ' << count);
        const Site site(config);
        addArchives(site, count, size);
        site.run(keepHouse);

        std::vector<std::string> newest;
        for (int age = count - left; age < count; ++age)
            newest.push_back(archiveName(age));
        std::ranges::sort(newest);
        EXPECT_THAT(namesIn(kLogDir / "old"), ElementsAreArray(newest));
        EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(left));
        EXPECT_THAT(totals(), ElementsAre(0, left, std::int64_t{left} * size));
        if (count == 201) {
            EXPECT_THAT(contentOf("events"),
                        MatchesRegex("public_vozive_clean cleancount=61 cleansize=61 diskfree=[1-9][0-9]* "
                                     "disksize=[1-9][0-9]* totalcount=140 totalsize=140 pb=1000 \\(0, 0, 1000\\)\n"));
        }
    }
}

TEST(Housekeeping, ListsTheArchivesThatTheIndexHasLostAndSoDeletesThemByTheLimits) {
    const std::pair<const char*, void (*)()> damages[] = {
        {"cut short", [] { fs::resize_file(kLogDir / "logindex", fs::file_size(kLogDir / "logindex") / 3); }},
        {"zeroed",
         [] {
             const auto size = fs::file_size(kLogDir / "logindex");
             std::ofstream(kLogDir / "logindex") << std::string(size, '\0');
         }},
        {"deleted", [] { fs::remove(kLogDir / "logindex"); }},
    };
    for (const auto& [damage, inflict] : damages) {
        SCOPED_TRACE(damage);
        // Four of them go in the first batch, and six are left.
        const Site site("maxhistorycount=8");
        addArchives(site, 10, 1);
        inflict();
        site.run(keepHouse);

        std::vector<std::string> newest;
        for (int age = 4; age < 10; ++age)
            newest.push_back(archiveName(age));
        std::ranges::sort(newest);
        EXPECT_THAT(namesIn(kLogDir / "old"), ElementsAreArray(newest));
        EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(6));
        EXPECT_THAT(totals(), ElementsAre(0, 6, 6));
    }
}

TEST(Housekeeping, TakesTheSizesOfArchivesFromTheDisk) {
    // Sizes that no process writes, on the newest archives, which the size limit would reach last.
    const Site site;
    addArchives(site, 10, 1024);
    std::ofstream(kLogDir / "logindex", std::ios::app) << archiveName(9) << "\told\t-1\n"
                                                       << archiveName(8) << "\told\t4294967295\n";
    site.run(keepHouse);
    EXPECT_THAT(namesIn(kLogDir / "old"), SizeIs(10));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), testing::Each(testing::EndsWith("\t1024")));
    EXPECT_THAT(totals(), ElementsAre(0, 10, 10 * 1024));
}

TEST(Housekeeping, TellsArchivesOfOneTimeApartByTheirCounter) {
    const Site site("maxhistorycount=2");
    const auto written = fs::file_time_type::clock::now() - 1h;
    std::string index;
    for (const std::string name : {"X_10.hlogz", "X_2.hlogz", "X_1.hlogz"}) {
        fs::last_write_time(site.write(kLogDir / "old" / name, ""), written);
        index += name + "\told\t1\n";
    }
    site.write(kLogDir / "logindex", index);
    setStats({.zippedCount = 3, .zippedBytes = 3});
    site.run(keepHouse);
    EXPECT_THAT(namesIn(kLogDir / "old"), ElementsAre("X_10.hlogz"));
}

TEST(Housekeeping, CleansTheWholeIndexAfterCompressing) {
    const Site site("maxhistorycount=3\nreport=0");
    addArchives(site, 4, 1);
    fs::remove(kLogDir / "old" / archiveName(0));
    site.write(kLogDir / "old/0.hlog", "in the wrong index");
    std::ofstream(kLogDir / "logindex", std::ios::app) << "0.hlog\told\t1\n";
    site.write(kLogDir / "old/2000.hlog", "new");
    site.write(kLogDir / "hlogindex", "2000.hlog\told\t3\n");
    {
        // Its writer lives, so that no pass lists it.
        const platform::LockedFile writer = hold(kLogDir / "old/0.hlog");
        site.run(keepHouse);
    }
    EXPECT_THAT(namesIn(kLogDir / "old"), ElementsAre("0.hlog", "2000.hlogz", archiveName(3)));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(2));
    EXPECT_THAT(totals(), ElementsAre(0, 2, 1 + fs::file_size(kLogDir / "old/2000.hlogz")));
    EXPECT_THAT(linesOf("events"), IsEmpty());
}

TEST(Housekeeping, WritesNothingBackFromWhatItCouldNotRead) {
    const Site site("maxhistorycount=2");
    addArchives(site, 5, 1);
    {
        const platform::LockedFile index = hold(kLogDir / "logindex");
        site.run(keepHouse);
        EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(5));
    }
    const platform::LockedFile stats = hold(kLogDir / "logdata");
    site.run(keepHouse, kSuiteHost);
    EXPECT_THAT(totals(), ElementsAre(0, 5, 5));
    EXPECT_THAT(namesIn(kLogDir / "old"), SizeIs(5)) << "no archive goes while its totals cannot";
}

TEST(Housekeeping, RescansOnceADay) {
    const Site site;
    site.write(kLogDir / "a/1.hlog", std::string(1024, 'x'));
    site.write(kLogDir / "b/2.hlogz", std::string(2048, 'x'));
    for (const char* name : {"a/3.hlog.tmp", "a/3.hlogz.tmpz", "a/notes"})
        site.write(kLogDir / name, "");
    fs::create_directory(kLogDir / "empty");
    fs::create_symlink(site.write("outside/kept.tmp", "").parent_path(), kLogDir / "link");
    site.write(kLogDir / "logindex", "stale.hlogz\tb\t5\nanother.hlogz\tb\t5\n");

    // The log's writer lives: a rescan lists it all the same, but no other pass does.
    const platform::LockedFile writer = hold(kLogDir / "a/1.hlog");
    const std::int64_t now = std::time(nullptr);
    setStats({.zippedCount = 2});
    site.run(keepHouse);
    setStats({.zippedCount = 2, .lastRescan = now - 80'000});
    site.run(keepHouse, kSuiteHost);
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), IsEmpty())
        << "the one host never rescans, and for the other it is too early";
    EXPECT_TRUE(fs::exists(kLogDir / "a/3.hlog.tmp"));

    setStats({.zippedCount = 2, .lastRescan = now + 1000});
    site.run(keepHouse, kSuiteHost);
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), ElementsAre("1.hlog\ta\t1024"));
    EXPECT_THAT(linesOf(kLogDir / "logindex"), ElementsAre("2.hlogz\tb\t2048"));
    EXPECT_THAT(totals(), ElementsAre(1, 1, 2048));
    EXPECT_THAT(namesIn(kLogDir / "a"), ElementsAre("1.hlog", "notes"));
    EXPECT_FALSE(fs::exists(kLogDir / "empty"));
    EXPECT_TRUE(fs::exists("outside/kept.tmp"));

    site.run(keepHouse, kSuiteHost);
    EXPECT_THAT(contentOf("events"),
                MatchesRegex("public_vozive_index diskfree=[1-9][0-9]* disksize=[1-9][0-9]* newcount=2 newsize=3 "
                             "sp=[0-9]+ tmp=2 total=1 unknown=1 unzip=1 pb=1000 \\(0, 0, 1000\\)\n"));
}

TEST(Housekeeping, LosesTrackOfNothingWhenStopped) {
    const Site site("maxhistorycount=9999");
    // The oldest is compressed first, and so the lower the younger. Each has what a writer begins a log with.
    const auto start = fs::file_time_type::clock::now() - 1h;
    std::string index;
    for (int i = 10; i < 60; ++i) {
        const fs::path log = site.write(kLogDir / "a" / (std::to_string(i) + ".hlog"), "HL20");
        fs::last_write_time(log, start - i * 1s);
        index += log.filename().string() + "\ta\t0\n";
    }
    site.write(kLogDir / "hlogindex", index);
    setStats({.unzippedCount = 50});
    site.run([] {
        VozIveCleaner cleaner;
        cleaner.start();
        waitUntil(
            [] { return std::ranges::any_of(namesIn(kLogDir / "a"), [](auto& name) { return name.ends_with('z'); }); });
        std::ofstream("begun-meanwhile.hlog").put('x');
        appendIndexEntry(u"./begun-meanwhile.hlog", 1, false);
    });
    const auto archives = std::ssize(linesOf(kLogDir / "logindex"));
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), SizeIs(51 - archives));
    EXPECT_THAT(totals(), ElementsAre(51 - archives, archives, testing::_));
    for (int i = 10; i < 60; ++i)
        EXPECT_EQ(fs::exists(kLogDir / "a" / (std::to_string(i) + ".hlogz")), i >= 60 - archives) << i;

    fs::remove_all(kLogDir / "a");
    addArchives(site, 1000, 0);
    site.write(kLogDir / "a/first.tmp", "");
    site.run(
        [] {
            VozIveCleaner cleaner;
            cleaner.start();
            while (fs::exists(kLogDir / "a/first.tmp"))
                std::this_thread::yield();
        },
        kSuiteHost);
    EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(1000));
    EXPECT_THAT(totals(), ElementsAre(0, 1000, 0));
}

TEST(Housekeeping, MakesGoodWhatAKilledPassLeft) {
    const Site site;
    const std::string large = noise(2000);
    site.write(kLogDir / "a/1.hlog", "small");
    site.write(kLogDir / "a/2.hlog", large);
    site.write(kLogDir / "a/3.hlog.tmp", "archived, but not yet deleted");
    site.write(kLogDir / "a/3.hlogz", "");
    site.write(kLogDir / "a/4.hlog.tmp", "half archived");
    site.write(kLogDir / "a/4.hlogz.tmpz", "");
    site.write(kLogDir / "hlogindex", "1.hlog\ta\t9\n2.hlog\ta\t9\n3.hlog\ta\t9\n4.hlog\ta\t9\n");
    setStats({.unzippedCount = 4});

    // The host ends at its first event, which is that the large log does not fit into an archive.
    site.run([] {
        const rlimit limit{1000, 1000};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        setenv("DIE_AT_EVENT", "1", 1);
        keepHouse();
        FAIL() << "the pass was not cut off";
    });

    site.run(keepHouse);
    ASSERT_THAT(namesIn(kLogDir / "a"), ElementsAre("1.hlogz", "2.hlogz", "3.hlogz", "4.hlogz"));
    EXPECT_TRUE(logIn(kLogDir / "a/2.hlogz") == large);
    EXPECT_EQ(logIn(kLogDir / "a/4.hlogz"), "half archived");
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), IsEmpty());
    EXPECT_THAT(linesOf(kLogDir / "logindex"), SizeIs(4));
    EXPECT_THAT(totals(), ElementsAre(0, 4, testing::_));
}

/// With "cleantime=1" the first message plans a pass for a second later. A pass leaves an event.
void expectThePlannedPassToWaitForAMessage(const std::function<void(const std::string&)>& tell) {
    tell("plans");
    const std::time_t planned = std::time(nullptr) + 1; // at the latest
    // By a second after that, a pass that the time alone started would have shown.
    while (std::time(nullptr) <= planned + 1)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists("events")) << "it did not wait for a message after the planned time";
    tell("starts");
    EXPECT_TRUE(comesTrueWithin(10s, [] { return fs::exists("events"); }));
}

TEST(Housekeeping, IsStartedByAMessageAfterThePlannedTime) {
    const HostBody asynchronous = [] {
        expectThePlannedPassToWaitForAMessage([](const std::string& text) { say(text); });
    };
    const HostBody synchronous = [] {
        VozIveger logger(LogFlag_Memory);
        expectThePlannedPassToWaitForAMessage([&](const std::string& text) { say(logger, text); });
    };
    for (const HostBody body : {asynchronous, synchronous})
        Site("cleantime=1").run(body, kSuiteHost);
}

TEST(UsageEvents, AreNotSentToAModuleThatComesLate) {
    const Site site;
    site.run(
        [] {
            EXPECT_FALSE(postUsageEvent(u"early", {{u"key", u"value"}}, 1));
            loadModule("ruzuruz");
            EXPECT_FALSE(postUsageEvent(u"late", {{u"key", u"value"}}, 1));
        },
        {.modules = {}});
}

} // namespace
} // namespace lumvara::test
