/*
 * Runs a test's functions in processes of their own and reads back what those leave on disk. The
 * test program is started again from a copy, with a variable in its environment that says which
 * function to run instead of the tests. Both sides then share a socket pair, which the host has as
 * its standard input: a byte from the host marks a pause, and a byte or the end of the stream from
 * the test ends it. The helpers that read results use paths relative to the current directory,
 * which a site sets and its hosts inherit.
 */
#include "tests/log/site.h"

#include "log/crash_locator.h"
#include "log/log.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

namespace lumvara::test {
namespace {

// Holds the offset of the body and then the names of modules, separated by blanks. A process that
// finds it set is a host.
constexpr const char* kBodyVariable = "LUMVARA_TEST_HOST";

/// Where a function lies within the program, which is the same in every copy of it.
std::intptr_t placeOf(HostBody body) {
    // Signed, as the body may lie before `pauseForTest`. If that function is at 0x5000 here and
    // the body at 0x5400, 0x400 is sent; a host that has it at 0x9000 calls 0x9400.
    return reinterpret_cast<std::intptr_t>(body) - reinterpret_cast<std::intptr_t>(&pauseForTest);
}

/// Makes a host of a copy, before any test runs.
class HostEnvironment : public testing::Environment {
    void SetUp() override {
        if (!getenv(kBodyVariable))
            return;
        std::istringstream order(getenv(kBodyVariable));
        std::intptr_t place = 0;
        order >> place;
        for (std::string module; order >> module;)
            loadModule(module);
        // The XDG rules have relative paths ignored.
        setenv("XDG_CONFIG_HOME", fs::absolute("config").c_str(), 1);
        setenv("XDG_DATA_HOME", fs::absolute("data").c_str(), 1);
        reinterpret_cast<HostBody>(reinterpret_cast<std::intptr_t>(&pauseForTest) + place)();
        // Runs the exit handlers, which `timeTheExit` relies on, and never returns to the tests.
        // The status carries failed expectations to the destructor of `Host`.
        std::exit(testing::UnitTest::GetInstance()->Failed() ? EXIT_FAILURE : EXIT_SUCCESS);
    }
};

// Registered during static initialization, and so before `main` can start the tests. GoogleTest
// owns and deletes the object.
const auto* const hostEnvironment = testing::AddGlobalTestEnvironment(new HostEnvironment);

void logTo(VozIveger& logger, const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    logger.log(LogLevel_Error, "", 0, "function", "module", format, values);
    va_end(values);
}

std::string decrypted(std::string_view text) {
    const TempFolder folder;
    return outputOf("openssl enc -d -aes-256-ecb -K " + std::string(Installation::kLogKey) + " -in "
                    + folder.write("record", text).string());
}

} // namespace

Host::Host(const fs::path& executable, const HostKind& kind, HostBody body) {
    std::string order = std::to_string(placeOf(body));
    for (const std::string& module : kind.modules)
        order += ' ' + module;
    std::vector<std::string> command = kind.launcher;
    command.insert(command.end(), {executable, "--gtest_brief=1"});
    std::vector<char*> arguments;
    // Taken only once `command` is complete, since a growing vector would move the strings that
    // these point into.
    for (std::string& word : command)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);

    // Both ends close on exec. The duplicate at descriptor 0 does not, and so the host keeps just
    // that one.
    int channel[2] = {};
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDIN_FILENO);
    // The host gets a copy of this environment. The variable is removed right after the spawn, or
    // processes started later would become hosts too.
    setenv(kBodyVariable, order.c_str(), 1);
    // Spares each host the sleep of ThreadSanitizer at exit, but leaves options that are already
    // set.
    setenv("TSAN_OPTIONS", "atexit_sleep_ms=0", 0);
    EXPECT_EQ(posix_spawnp(&m_pid, arguments[0], &actions, nullptr, arguments.data(), environ), 0);
    unsetenv(kBodyVariable);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, `waitForPause` would block for good on a host that has died, instead of
    // reading the end of the stream.
    close(channel[1]);
    m_channel = channel[0];
}

// The shutdown comes before the wait: it ends the current pause and any later one, without which a
// paused host would never exit. After `kill` there is no process to wait for, and the status stays
// 0.
Host::~Host() {
    shutdown(m_channel, SHUT_WR);
    int status = 0;
    if (m_pid > 0)
        waitpid(m_pid, &status, 0);
    EXPECT_EQ(status, 0) << "the host failed";
    close(m_channel);
}

void Host::waitForPause() const {
    char sign = 0;
    // The end of the stream gives 0 bytes: the host exited or died before it paused.
    if (read(m_channel, &sign, 1) != 1)
        throw std::runtime_error("the host has ended");
    EXPECT_FALSE(sign) << "the host failed";
}

void Host::resume() const {
    // Sends the terminating zero of the empty string. A host that is gone raises no SIGPIPE.
    send(m_channel, "", 1, MSG_NOSIGNAL);
}

// Reaps the process at once and clears its id, so that the destructor neither waits for it nor
// expects a status of 0.
void Host::kill() {
    ::kill(m_pid, SIGKILL);
    waitpid(std::exchange(m_pid, 0), nullptr, 0);
}

// Stops one thread of a host, found by its name, while the others run on. Linux keeps 15
// characters of a thread's name, so a longer one is never found.
HeldThread::HeldThread(const Host& host, const std::string& name) {
    const fs::path tasks = "/proc/" + std::to_string(host.pid()) + "/task";
    pid_t thread = 0;
    for (const std::string& id : namesIn(tasks)) {
        std::string threadName;
        std::ifstream(tasks / id / "comm") >> threadName;
        if (threadName == name)
            thread = std::stoi(id);
    }
    if (thread == 0)
        throw std::runtime_error("the host has no thread " + name);
    if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0)
        return;
    // Set only once the thread is traced, as the destructor detaches from whatever is named here.
    // Seizing does not stop a thread; the interrupt does, and the wait lasts until it has taken
    // effect.
    m_thread = thread;
    int status = 0;
    EXPECT_EQ(ptrace(PTRACE_INTERRUPT, m_thread, nullptr, nullptr), 0);
    EXPECT_EQ(waitpid(m_thread, &status, __WALL), m_thread);
    EXPECT_TRUE(WIFSTOPPED(status));
}

// Must run in the thread that made the object, since ptrace ties a traced thread to the one that
// traces it.
HeldThread::~HeldThread() {
    // One that died with its host is left to this process to reap, and until then its host cannot be waited for.
    if (m_thread != 0 && ptrace(PTRACE_DETACH, m_thread, nullptr, nullptr) != 0)
        waitpid(m_thread, nullptr, __WALL);
}

// The current directory belongs to the whole process, so relative paths lead to the site made
// last.
Site::Site(const std::string& config, const Switches& switches) : Installation(switches) {
    fs::current_path(path());
    write(kLogDir / "config", "mindisksize=0\n" + config);
}

Site::~Site() {
    fs::current_path("/");
}

// Hosts of one kind share an executable, copied from the running program; that is why the offset
// from `placeOf` holds in them. Code that constructs a `Host` directly needs the copy to be there
// already.
Host Site::start(HostBody body, const HostKind& kind) const {
    if (!fs::exists(root() / kind.executable))
        install("/proc/self/exe", kind.executable);
    for (const std::string& module : kind.modules) {
        if (!fs::exists(module + ".dll"))
            fs::copy_file(USAGE_MODULE_FILE, module + ".dll");
    }
    return {root() / kind.executable, kind, body};
}

// Reports 1 if an expectation has failed so far, else 0, then blocks until `resume` or the
// destructor of `Host`. Where standard input is no socket, both calls fail and it returns at once.
void pauseForTest() {
    char sign = testing::UnitTest::GetInstance()->Failed();
    send(STDIN_FILENO, &sign, 1, MSG_NOSIGNAL);
    recv(STDIN_FILENO, &sign, 1, 0);
}

void loadModule(const std::string& name) {
    const fs::path file = fs::absolute(name + ".dll");
    if (!fs::exists(file))
        fs::copy_file(USAGE_MODULE_FILE, file);
    // A path with a slash makes `dlopen` take this very file and not search for it. The handle is
    // dropped, so the module stays loaded.
    ASSERT_TRUE(dlopen(file.c_str(), RTLD_NOW)) << dlerror();
}

void say(const std::string& message, int level) {
    // Passed as an argument, so that a percent sign in the message is not read as a format.
    logMessage(getLogger(), level, "", 0, "function", "module", "%s", message.c_str(), LogArgsEnd);
}

void say(VozIveger& logger, const std::string& message) {
    logTo(logger, "%s", message.c_str());
}

void settle() {
    // The line is said again as long as the pool may have had no room for it, and once more in case it was the one to
    // begin a new file, after which housekeeping starts.
    for (int round = 0; round < 2; ++round) {
        // Makes each mark new within the process, so that a line from an earlier round or call
        // cannot satisfy the wait.
        static int count = 0;
        const std::string mark = "settle " + std::to_string(++count);
        waitUntil([&] {
            // The mark goes in as the function and "-" as the message. The line thus ends in a tab
            // and "-", by which `messagesIn` leaves it out.
            logMessage(getLogger(), LogLevel_Fatal, "", 0, "", mark.c_str(), "-", LogArgsEnd);
            // The path is asked for on each try, since the line may have begun a new file.
            const std::vector<std::string> lines = linesIn(contentOf(getCrashLocatorPath()));
            return !lines.empty() && lines.back().ends_with(mark + "\t-");
        });
    }
    waitUntil([] { return loggingThreads().size() == 1; });
}

std::vector<std::string> loggingThreads() {
    std::vector<std::string> threads = namesIn("/proc/self/task");
    std::erase_if(threads, [](const std::string& id) {
        // A thread that ends after it was listed leaves the name empty and is dropped.
        std::string name;
        std::ifstream("/proc/self/task/" + id + "/comm") >> name;
        return !name.starts_with("lumvara-");
    });
    return threads;
}

// Call it before the first use of the library. At exit the last handler starts the clock, the
// library's runs next, and the first one writes the time; a library handler registered earlier
// would run after the time was taken.
void timeTheExit() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point begun;
    // Exit handlers run in the reverse order of their registration.
    std::atexit([] {
        std::ofstream("exit") << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    });
    ASSERT_TRUE(VozIveger::isEnabled(LogLevel_Fatal)) << "this registers the library's handler";
    std::atexit([] {
        begun = Clock::now();
        // Ends a host whose exit hangs for 20 seconds. No time is written then, and `timeOfExit`
        // returns its maximum.
        alarm(20);
    });
}

// Creates the file if need be and waits up to ten seconds for the lock. A failure is reported, but
// the caller still gets the empty result.
platform::LockedFile hold(const fs::path& file) {
    platform::LockedFile held = platform::LockedFile::open(file.u16string(), platform::WriteMode::OpenOrCreate,
                                                           platform::Sharing::None, std::chrono::seconds(10));
    EXPECT_TRUE(held) << "could not hold " << file;
    return held;
}

bool comesTrueWithin(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked before the deadline, so even a timeout of zero gives the condition one try.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void waitUntil(const std::function<bool()>& condition) {
    if (!comesTrueWithin(std::chrono::seconds(100), condition))
        throw std::runtime_error("waited in vain");
}

std::chrono::milliseconds timeOfExit() {
    const std::string noted = contentOf("exit");
    // An exit that was never noted counts as endless, so that it fails any upper limit.
    return noted.empty() ? std::chrono::milliseconds::max() : std::chrono::milliseconds(std::stoll(noted));
}

// After four bytes of "HL20" come records: 0xFF, a kind, a length of two bytes, low byte first,
// and the text. The length includes these four bytes: FF 03 08 00 "line" has length 8 and a text
// of 4, and the next record is sought 8 bytes on. Reading stops at the first byte that is not
// 0xFF; a log without the mark gives no lines.
std::vector<std::string> linesIn(std::string_view log) {
    constexpr std::string_view kScramble = "\xAB\xC6\x8F\xD1\xE3\x9C\xA7\xB5";
    std::vector<std::string> lines;
    for (std::size_t at = 4; log.starts_with("HL20") && at + 4 <= log.size() && log[at] == '\xFF';) {
        const std::size_t length = std::uint8_t(log[at + 2]) | std::uint8_t(log[at + 3]) << 8;
        std::string text(log.substr(at + 4, length - 4));
        if (log[at + 1] == 5) {
            text = decrypted(text);
        } else {
            EXPECT_EQ(log[at + 1], 3);
            // Only whole blocks of eight are scrambled: of 20 bytes the first 16, of 4 none.
            for (std::size_t i = 0; i < text.size() / 8 * 8; ++i)
                text[i] ^= kScramble[i % 8];
        }
        lines.push_back(std::move(text));
        at += length;
    }
    return lines;
}

std::vector<std::string> messagesIn(std::string_view log) {
    std::vector<std::string> messages;
    for (const std::string& line : linesIn(log)) {
        if (!line.ends_with("\t-"))
            messages.push_back(line.substr(line.rfind('\t') + 1));
    }
    return messages;
}

std::vector<fs::path> logFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const std::string& name : namesIn(folder))
        files.push_back(folder / name);
    // Names come sorted as text, which puts "host_10" before "host_9". Sorting by length, and
    // stably, restores the order of the numbers.
    std::ranges::stable_sort(files, {}, [](const fs::path& file) { return file.stem().string().size(); });
    return files;
}

std::string logIn(const fs::path& file) {
    if (file.extension() != ".hlogz")
        return contentOf(file);
    // The entry is named like the archive without its extension: "5001" in "5001.hlogz".
    return outputOf("unzip -p -P '" + std::string(Installation::kArchivePassword) + "' " + file.string() + ' '
                    + file.stem().string());
}

// Keeps the order of `logFiles` and of the lines within each file, on which checks for lines in
// sequence depend.
std::vector<std::string> storedMessages(const fs::path& folder) {
    std::vector<std::string> messages;
    for (const fs::path& file : logFiles(folder))
        std::ranges::move(messagesIn(logIn(file)), std::back_inserter(messages));
    return messages;
}

fs::path sharedMemoryOf(pid_t host, const std::string& suffix) {
    // On Linux the backslash is an ordinary character of the file name.
    return "/dev/shm/Local\\vozive_" + std::to_string(host) + suffix;
}

// Compares the time of the last status change, so that a file left by an earlier process with the
// same id does not count.
bool hasLocatorSince(pid_t host, const timespec& since) {
    struct stat locator {};
    return stat(sharedMemoryOf(host).c_str(), &locator) == 0
           && std::pair(locator.st_ctim.tv_sec, locator.st_ctim.tv_nsec) >= std::pair(since.tv_sec, since.tv_nsec);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code missing;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::array<std::int64_t, 3> totals() {
    const std::string record = contentOf(kLogDir / "logdata");
    EXPECT_EQ(record.size(), 96U);
    EXPECT_EQ(record.substr(0, 8), std::string("\x01\xFF\0\0\0\0\0\0", 8));
    // The figures follow the first 8 bytes in the machine's byte order: logs, archives, bytes of
    // archives. What a short record lacks stays zero.
    std::array<std::int64_t, 3> figures{};
    record.copy(reinterpret_cast<char*>(figures.data()), sizeof figures, 8);
    return figures;
}

void setStats(const LogStats& stats) {
    // Replaces the record with the bytes of the struct as they lie in memory, so its layout must
    // be the one that `totals` reads.
    std::ofstream(kLogDir / "logdata").write(reinterpret_cast<const char*>(&stats), sizeof stats);
}

} // namespace lumvara::test
