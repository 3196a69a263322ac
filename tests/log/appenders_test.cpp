// Records, their pool, and the appenders one by one.

#include "log/async_appender.h"
#include "log/cleaner.h"
#include "log/crash_locator.h"
#include "log/file_appenders.h"
#include "log/log.h"
#include "tests/log/site.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <latch>

namespace lumvara::test {
namespace {

using namespace std::chrono_literals;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::SizeIs;

constexpr std::size_t kBlockSize = 2048;

std::string formatted(int level, const char* file, const char* function, const char* module, const char* format, ...) {
    std::vector<LogRecord> block(kBlockSize / sizeof(LogRecord), {1, 1, 0x101});
    LogRecordWriter writer(block.data(), kBlockSize);
    std::va_list values;
    va_start(values, format);
    formatLogLine(writer, level, file, 7, function, module, format, values);
    va_end(values);
    EXPECT_TRUE(isLogRecordComplete(block.data()));
    EXPECT_EQ(block[0].flags, 1);
    const std::span<char> text = block[0].text();
    EXPECT_EQ(text.data()[text.size()], '\0');
    return {text.begin(), text.end()};
}

void fill(LogRecord* block, std::string_view text) {
    LogRecordWriter writer(block, kBlockSize);
    writer.begin();
    writer.append(text);
    writer.complete();
}

/// The text of a record that takes `length` bytes.
std::string text(char letter, std::size_t length) {
    return std::string(length - sizeof(LogRecord), letter);
}

LogWriteResult write(VozIveAppender& appender, std::string_view text) {
    LogRecord block[kBlockSize / sizeof(LogRecord)];
    fill(block, text);
    return appender.write(block);
}

std::string_view locatedView() {
    const CrashLocator& locator = *getCrashLocator();
    return {reinterpret_cast<const char*>(std::uintptr_t{locator.viewAddress}), locator.viewBytes};
}

TEST(LogLine, HasItsFieldsAndLosesOnlyItsEnd) {
    const std::string start = "20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}\t";
    const std::string thread = '\t' + std::to_string(gettid()) + '\t';
    EXPECT_THAT(formatted(5, "a.cpp", "f", "m", "%s is %d", "x", 3),
                MatchesRegex(start + "Perform" + thread + "a.cpp:7\tf\tm\tx is 3"));
    for (const int level : {-1, 6, 9})
        EXPECT_THAT(formatted(level, nullptr, nullptr, nullptr, nullptr),
                    MatchesRegex(start + "Last" + thread + "\t{3}"));

    const std::string huge = '<' + std::string(3000, 'x');
    for (const std::string& line :
         {formatted(1, "", "", "", "%s", huge.c_str()), formatted(1, "", huge.c_str(), "m", "m")}) {
        EXPECT_THAT(line, SizeIs(2043));
        EXPECT_THAT(line, MatchesRegex(start + "Error" + thread + ":7\t+<x+"));
    }
}

TEST(RecordPool, GrowsToItsLimitAndHandsOutCleanBlocksInOrder) {
    VozIveBuffer pool(100, kBlockSize);
    std::vector<LogRecord*> taken;
    while (LogRecord* block = pool.acquire())
        taken.push_back(block);
    ASSERT_THAT(taken, SizeIs(1100));
    EXPECT_EQ(taken[0], pool.getPoolBase());
    std::vector<LogRecord*> ready;
    pool.takeReady(ready);
    EXPECT_EQ(ready, taken);

    fill(taken[500], std::string(3000, 'x'));
    pool.release(taken[500], false);
    ASSERT_EQ(pool.acquire(), taken[500]);
    EXPECT_THAT(std::string_view(reinterpret_cast<char*>(taken[500]), kBlockSize), Each('\0'));
    EXPECT_EQ(pool.getTotalBlocks(), 1100U);
}

TEST(MemoryAppender, WrapsOverTheOldestRecords) {
    VozIveMemoryAppender oversized(20'000'000);
    EXPECT_EQ(write(oversized, "early"), LogWrite_NotReady);
    ASSERT_TRUE(oversized.open());
    EXPECT_THAT(locatedView(), SizeIs(2'048'008));

    VozIveMemoryAppender ring(200);
    ASSERT_TRUE(ring.open());
    write(ring, text('a', 100));
    write(ring, text('b', 100));
    write(ring, text('c', 100));
    EXPECT_EQ(write(ring, text('d', 101)), LogWrite_Ok);
    EXPECT_EQ(write(ring, text('e', 201)), LogWrite_Ok) << "it is dropped";
    EXPECT_THAT(linesIn(locatedView()), ElementsAre(text('d', 101)));
    EXPECT_EQ(locatedView().substr(105, 4), "golh");
    EXPECT_EQ(locatedView().substr(204), "golh");
    ring.close();
    EXPECT_EQ(write(ring, "late"), LogWrite_Disabled);
}

TEST(FileMappingAppender, RotatesAndCutsItsFiles) {
    const Site site;
    site.writeSecrets(Site::kConfigKey, "", "");
    site.run([] {
        // Without a key, records are scrambled although encryption is asked for.
        VozIveFileMappingAppender appender(u"stem", 208, true);
        ASSERT_TRUE(appender.open());
        const void* firstView = locatedView().data();
        for (const std::string& line : {text('a', 100), text('b', 100), text('c', 97), text('d', 200), text('e', 11)})
            EXPECT_EQ(write(appender, line), LogWrite_Ok);
        EXPECT_EQ(appender.write(nullptr), LogWrite_NotReady);
        EXPECT_NE(firstView, nullptr);
        EXPECT_EQ(locatedView().size(), 208U);
        appender.close();
        EXPECT_EQ(write(appender, "late"), LogWrite_Failed);
        EXPECT_EQ(getCrashLocator()->viewAddress, 0U);
        // A log whose entry waited for the index, which the pass of the first rotation may have held, is listed by a
        // thread beside the writer, which the exit does not wait for unless it is asked to, as the logger asks.
        appender.finish(std::chrono::steady_clock::now() + 10s);
    });

    const std::vector<fs::path> files = logFiles();
    ASSERT_THAT(files, SizeIs(3));
    EXPECT_THAT(files[0].filename().string(), MatchesRegex("20[0-9]{10}_stem_[0-9]+\\.hlog"));
    EXPECT_EQ(files[2].stem(), files[0].stem().concat("_2"));
    EXPECT_THAT(linesIn(logIn(files[0])), ElementsAre(text('a', 100))) << "a record needs more room than it takes";
    EXPECT_EQ(logIn(files[0]).substr(104), "golh");
    EXPECT_THAT(linesIn(logIn(files[1])), ElementsAre(text('b', 100), text('c', 97)));
    EXPECT_EQ(logIn(files[1]).substr(201), std::string(4, '\0')) << "three bytes were left";
    EXPECT_EQ(logIn(files[2]), std::string("HL20\xFF\x03\x0B\0eeeeeeegolh", 19));
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), testing::Contains(files[0].filename().string() + "\thost\t208"));
    EXPECT_THAT(totals(), ElementsAre(3, 0, 0));
    EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(kAppDir).permissions(), fs::perms::owner_all);
}

TEST(FileAppender, EncryptsAndRotatesAfterTheRecordThatPassesTheLimit) {
    const Site site;
    site.writeSecrets(Site::kConfigKey, Site::kLogKey, "");
    site.run([] {
        VozIveFileAppender appender(u"", 40, true);
        ASSERT_TRUE(appender.open());
        for (const char* line : {"0123456789abcdef", "second", "third"})
            EXPECT_EQ(write(appender, line), LogWrite_Ok);
    });

    const std::vector<fs::path> files = logFiles();
    ASSERT_THAT(files, SizeIs(2));
    EXPECT_THAT(linesIn(logIn(files[0])), ElementsAre("0123456789abcdef", "second"));
    EXPECT_EQ(logIn(files[0]).substr(4, 4), std::string("\xFF\x05\x24\0", 4));
    EXPECT_EQ(logIn(files[0]).substr(60), "golh");
    EXPECT_THAT(linesIn(logIn(files[1])), ElementsAre("third"));
    EXPECT_THAT(linesOf(kLogDir / "hlogindex"), Each(testing::EndsWith("\thost\t2048000")));
}

TEST(FileAppender, BeginsItsLogAtOnceSoThatItIsCompressedOnceItsWriterIsKilled) {
    const Site site;
    {
        Host host = site.start([] {
            VozIveFileAppender appender(u"", 0, false);
            ASSERT_TRUE(appender.open());
            pauseForTest();
        });
        host.waitForPause();
        host.kill();
    }
    site.run([] { VozIveCleaner().run(); });
    const std::vector<fs::path> files = logFiles();
    ASSERT_THAT(files, ElementsAre(testing::Property(&fs::path::extension, ".hlogz")));
    EXPECT_EQ(logIn(files[0]), "HL20");
}

TEST(SynchronousLogger, FallsBackToMemoryWithTheRecordThatCouldNotBeWritten) {
    const Site site;
    site.run([] {
        const rlimit limit{150'000, 150'000};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        VozIveger logger(LogFlag_File);
        int count = 0;
        do
            say(logger, std::to_string(++count) + std::string(1000, '.'));
        while (locatedView().empty() && count < 300);
        EXPECT_THAT(messagesIn(locatedView()), ElementsAre(std::to_string(count) + std::string(1000, '.')));
        EXPECT_THAT(loggingThreads(), IsEmpty());
    });
    ASSERT_THAT(logFiles(), SizeIs(1));
    EXPECT_THAT(storedMessages(), testing::AllOf(SizeIs(testing::Gt(90U)), Each(SizeIs(testing::Gt(1000U)))))
        << "one flush fits";
}

TEST(SynchronousLogger, ServesEveryAppenderThatItsFlagsName) {
    const Site site;
    site.run([] {
        testing::internal::CaptureStderr();
        VozIveger logger(LogFlag_System | LogFlag_FileMapping | LogFlag_File | LogFlag_Memory | LogFlag_Encrypt);
        say(logger, "everywhere");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), MatchesRegex("[^\n]*\tfunction\tmodule\teverywhere\n"));
        EXPECT_THAT(messagesIn(locatedView()), ElementsAre("everywhere"));
        logger.finish();
        EXPECT_THAT(storedMessages(), ElementsAre("everywhere", "everywhere"));
        for (const fs::path& file : logFiles())
            EXPECT_EQ(logIn(file)[5], 5);

        VozIveger bare(0);
        say(bare, "in memory");
        EXPECT_THAT(messagesIn(locatedView()), ElementsAre("in memory"));
    });
}

/// What a `Listener` has been given. It holds up the writer at the record "wait".
struct Heard {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::latch entered{1};
    std::latch mayGoOn{1};

    std::vector<std::string> now() {
        const std::lock_guard lock(mutex);
        return texts;
    }
};

struct Listener final : VozIveAppender {
    explicit Listener(std::shared_ptr<Heard> to) : heard(std::move(to)) {}

    LogWriteResult writeRecord(LogRecord* record) override {
        if (record->bytes().ends_with("wait")) {
            heard->entered.count_down();
            heard->mayGoOn.wait();
        }
        const std::lock_guard lock(heard->mutex);
        heard->texts.emplace_back(record->bytes().substr(sizeof(LogRecord)));
        return LogWrite_Ok;
    }

    std::shared_ptr<Heard> heard;
};

struct AsyncAppender : testing::Test {
    void SetUp() override { appender->open(); }
    void TearDown() override {
        appender.reset();
        waitUntil([&] { return heard.use_count() == 1; });
    }

    void complete(LogRecord* block, std::string_view text) {
        fill(block, text);
        appender->write(block);
    }

    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::shared_ptr<VozIveBuffer> pool = std::make_shared<VozIveBuffer>(4, kBlockSize);
    std::unique_ptr<VozIveAppender> appender =
        std::make_unique<VozIveAsyncAppender>(pool, std::make_unique<Listener>(heard));
};

TEST_F(AsyncAppender, ForgetsNoWakeUpAndKeepsTheOrder) {
    complete(pool->acquire(), "wait");
    heard->entered.wait();
    complete(pool->acquire(), "while busy");
    LogRecord* slow = pool->acquire();
    complete(pool->acquire(), "quick");
    heard->mayGoOn.count_down();
    EXPECT_TRUE(comesTrueWithin(10s, [&] { return heard->now().size() >= 2; }))
        << "a wake-up that found the writer busy was lost";
    complete(slow, "slow");
    EXPECT_TRUE(comesTrueWithin(10s, [&] { return heard->now().size() == 4; }));
    EXPECT_THAT(heard->now(), ElementsAre("wait", "while busy", "slow", "quick"));
}

TEST_F(AsyncAppender, AHeldUpWriterOutlivesItAndStoresAllThatIsComplete) {
    complete(pool->acquire(), "wait");
    heard->entered.wait();
    pool->acquire();
    complete(pool->acquire(), "behind an unfinished one");
    appender->close();
    appender.reset();
    pool.reset();
    heard->mayGoOn.count_down();
    waitUntil([&] { return heard.use_count() == 1; });
    EXPECT_THAT(heard->now(), ElementsAre("wait", "behind an unfinished one"));
}

} // namespace
} // namespace lumvara::test
