#include "log/zip/zip_format.h"
#include "log/zip/zip_writer.h"
#include "tests/log/zip/samples.h"
#include "tests/support/own_process.h"
#include "tests/support/system_calls.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <optional>

namespace lumvara {
namespace {

constexpr const char* kPassword = "fifteen-letters";

/// An archive in a folder of its own.
struct Archive {
    explicit Archive(const char* password) : handle(zipCreate(path.u16string(), password)) {}

    ZipResult add(std::u16string_view name, std::string_view content) const {
        return zipAdd(handle, name, folder.write("source", content).u16string());
    }

    ZipResult close() { return zipClose(std::move(handle)); }

    /// What unzip prints; nothing when it has the least complaint.
    std::optional<std::string> unzip(const std::string& options, const std::string& name = "") const {
        const std::string command = "unzip " + options + " '" + path.string() + "' " + name + " >'"
                                    + (folder / "printed").string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            return std::nullopt;
        return test::contentOf(folder / "printed");
    }

    std::optional<std::string> names() const { return unzip("-Z1"); }
    std::optional<std::string> extract(const std::string& name, const std::string& password = kPassword) const {
        return unzip("-p -P " + password, name);
    }

    test::TempFolder folder;
    std::filesystem::path path = folder / "archive.zip";
    ZipHandle handle;
};

/// Compares bytes with hexadecimal digits, in which blanks mean nothing and dots match anything.
void expectBytes(const std::string& bytes, std::string expected) {
    std::erase(expected, ' ');
    std::string actual;
    for (const unsigned char byte : bytes) {
        for (const int digit : {byte >> 4, byte & 15})
            actual +=
                actual.size() < expected.size() && expected[actual.size()] == '.' ? '.' : "0123456789abcdef"[digit];
    }
    EXPECT_EQ(actual, expected);
}

void limitFileSize(rlim_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TEST(ZipWriter, UnzipGetsEveryEntryBack) {
    const std::string text = test::logText(150'001);
    const std::string noise = test::noise(40'003);
    for (const char* password : {"", kPassword}) {
        SCOPED_TRACE(password);
        Archive archive(password);
        EXPECT_EQ(archive.add(u"folder\\text", text), ZipResult_Ok);
        EXPECT_EQ(archive.add(u"empty", ""), ZipResult_Ok);
        EXPECT_EQ(archive.add(u"noise", noise), ZipResult_Ok);
        EXPECT_EQ(archive.add(u"stored.GZ", text), ZipResult_Ok);
        ASSERT_EQ(archive.close(), ZipResult_Ok);

        EXPECT_EQ(archive.names(), "folder/text\nempty\nnoise\nstored.GZ\n");
        EXPECT_TRUE(archive.extract("") == text + noise + text);
        const bool isOpen = *password == '\0';
        EXPECT_EQ(archive.extract("noise", "wrong").has_value(), isOpen);
        EXPECT_EQ(test::contentOf(archive.path).find(text.substr(0, 99)) != std::string::npos, isOpen);
    }
}

TEST(ZipWriter, LayoutToTheByte) {
    const auto archiveOf = [](const char* password, std::u16string_view name, const char* content, mode_t mode) {
        Archive archive(password);
        const auto source = archive.folder.write("source", content);
        const timespec times[] = {{0x65000000, 0}, {0x65E079F0, 0}}; // modified 2024-02-29 12:34:56
        utimensat(AT_FDCWD, source.c_str(), times, 0);
        chmod(source.c_str(), mode);
        EXPECT_EQ(zipAdd(archive.handle, name, source.u16string()), ZipResult_Ok);
        EXPECT_EQ(archive.close(), ZipResult_Ok);
        return test::contentOf(archive.path);
    };

    expectBytes(archiveOf(kPassword, u"a", "", 0644),
                "504b0304 1400 0900 0800 5c64 5d58 00000000 00000000 00000000 0100 1100 61"
                "5554 0d00 07 f079e065 00000065 ........"
                "........................ ...."
                "504b0708 00000000 0e000000 00000000"
                "504b0102 170b 1400 0900 0800 5c64 5d58 00000000 0e000000 00000000 0100 0900 0000 0000 0000"
                "20008081 00000000 61 5554 0500 07 f079e065"
                "504b0506 0000 0000 0100 0100 38000000 4e000000 0000");

    // Without a password the local header is completed in place. The name is not ASCII, and the source is read-only.
    expectBytes(archiveOf("", u"\u00E9", "a", 0444),
                "504b0304 1400 0208 0800 5c64 5d58 43beb7e8 03000000 01000000 0200 1100 c3a9"
                "5554 0d00 07 f079e065 00000065 ........"
                "4b0400"
                "504b0102 170b 1400 0208 0800 5c64 5d58 43beb7e8 03000000 01000000 0200 0900 0000 0000 0000"
                "21000081 00000000 c3a9 5554 0500 07 f079e065"
                "504b0506 0000 0000 0100 0100 39000000 34000000 0000");

    expectBytes(archiveOf(kPassword, u"a.z", "a", 0644).substr(0, 26),
                "504b0304 1400 0900 0000 5c64 5d58 00000000 0d000000 01000000");

    Archive empty(kPassword);
    EXPECT_EQ(empty.close(), ZipResult_Ok);
    expectBytes(test::contentOf(empty.path), "504b0506 0000 0000 0000 0000 00000000 00000000 0000");
}

TEST(ZipWriter, TimesOutsideTheFormatBecomeTheNearestInside) {
    EXPECT_EQ(zip::fileTimeToDosTime(0), 0x0021'0000U);
    EXPECT_EQ(zip::fileTimeToDosTime(INT64_MAX), 0xFF9F'BF7DU);
}

TEST(ZipWriter, ARefusedEntryLeavesTheArchiveSound) {
    Archive archive(kPassword);
    const auto file = archive.folder.write("file", "content");
    const auto link = archive.folder / "link";
    const auto huge = archive.folder.write("huge", "");
    std::filesystem::create_symlink(file, link);
    std::filesystem::resize_file(huge, 1ULL << 32);

    const struct {
        std::u16string name;
        std::filesystem::path source;
        ZipResult result;
    } cases[] = {
        {u"", file, ZipResult_BadArgument},
        {u"\xD800", file, ZipResult_BadArgument},
        {std::u16string(130, u'\u00E9'), file, ZipResult_BadArgument},
        {u"no path", "", ZipResult_BadArgument},
        {u"missing", archive.folder / "missing", ZipResult_SourceUnreadable},
        {u"link", link, ZipResult_SourceUnreadable},
        {u"huge", huge, ZipResult_WriteFailed},
        {u"opens but cannot be read", "/proc/self/mem", ZipResult_SourceUnreadable},
        {u"opens but cannot be read.gz", "/proc/self/mem", ZipResult_SourceUnreadable},
        {u"longer than its size.gz", "/proc/self/status", ZipResult_SizeChanged},
    };
    for (const auto& [name, source, result] : cases)
        EXPECT_EQ(zipAdd(archive.handle, name, source.u16string()), result) << source;

    EXPECT_EQ(archive.add(u"good", "content"), ZipResult_Ok);
    ASSERT_EQ(archive.close(), ZipResult_Ok);
    EXPECT_EQ(archive.names(), "good\n");
    EXPECT_EQ(archive.extract("good"), "content");

    EXPECT_FALSE(zipCreate(link.u16string(), kPassword));
    EXPECT_EQ(archive.add(u"closed", ""), ZipResult_BadArgument);
    EXPECT_EQ(archive.close(), ZipResult_BadArgument);
}

TEST(ZipWriter, RunningOutOfSpaceIsReportedWhereverItHappens) {
    test::inOwnProcess([] {
        for (const char* password : {"", kPassword}) {
            Archive whole(password);
            ASSERT_EQ(whole.add(u"entry", "content"), ZipResult_Ok);
            ASSERT_EQ(whole.close(), ZipResult_Ok);
            for (rlim_t space = 0; space < file_size(whole.path); ++space) {
                limitFileSize(space);
                ZipHandle handle = zipCreate((whole.folder / "cut.zip").u16string(), password);
                const ZipResult added = zipAdd(handle, u"entry", (whole.folder / "source").u16string());
                const ZipResult closed = zipClose(std::move(handle));
                limitFileSize(RLIM_INFINITY);
                EXPECT_EQ(added,
                          space < test::contentOf(whole.path).rfind("PK\1\2") ? ZipResult_WriteFailed : ZipResult_Ok);
                EXPECT_EQ(closed, ZipResult_WriteFailed) << space;
            }
        }
    });
}

TEST(ZipWriter, EntriesBeforeAFailedWriteAreStillListed) {
    test::inOwnProcess([] {
        Archive archive(kPassword);
        const auto large = archive.folder.write("large", test::noise(50'000));
        ASSERT_EQ(archive.add(u"first", "content"), ZipResult_Ok);
        limitFileSize(20'000);
        EXPECT_EQ(zipAdd(archive.handle, u"large.gz", large.u16string()), ZipResult_StoreFailed);
        limitFileSize(RLIM_INFINITY);
        EXPECT_EQ(archive.add(u"later", "content"), ZipResult_FailedEarlier);
        EXPECT_EQ(archive.close(), ZipResult_Ok);
        EXPECT_EQ(archive.extract(""), "content");
    });
}

TEST(ZipWriter, EncryptionHeadersComeFromTheSystemAndNotFromTheHostsGenerator) {
    const auto headerAfterSeeding = [] {
        Archive archive(kPassword);
        std::srand(1);
        const int hostsNext = std::rand();
        std::srand(1);
        EXPECT_EQ(archive.add(u"a", ""), ZipResult_Ok);
        EXPECT_EQ(std::rand(), hostsNext);
        return test::contentOf(archive.path).substr(48, 11);
    };
    EXPECT_NE(headerAfterSeeding(), headerAfterSeeding());
}

TEST(ZipWriter, WithoutRandomnessNothingIsWritten) {
    test::inOwnProcess([] {
        const Archive archive(kPassword);
        if (test::filterSystemCalls({{SYS_getrandom, SECCOMP_RET_ERRNO | ENOSYS}}) < 0)
            GTEST_SKIP() << "this system cannot filter system calls";

        EXPECT_EQ(archive.add(u"a", "secret"), ZipResult_WriteFailed);
        EXPECT_EQ(file_size(archive.path), 0U);
    });
}

} // namespace
} // namespace lumvara
