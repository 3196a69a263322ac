// Runs hosts, as real processes, in a temporary installation that has logging switched on:
//
//     const Site site("level=4");
//     site.run([] { say("hello"); });
//     EXPECT_THAT(storedMessages(), ElementsAre("hello"));
//
// A host is a copy of the test program that runs one function and exits. Its failures become the test's. The test and
// its hosts have the installation as their working folder, and the paths here are relative to that.
#pragma once

#include "log/log_index.h"
#include "log/logger.h"
#include "tests/support/installation.h"

#include <gmock/gmock.h>

#include <sys/types.h>

#include <ctime>
#include <functional>

namespace lumvara::test {

namespace fs = std::filesystem;

inline const fs::path kLogDir = "data/Velbrisa/marlo6/log";
inline const fs::path kAppDir = kLogDir / "host";

using HostBody = void (*)();

struct HostKind {
    std::string executable = "host";
    std::vector<std::string> modules = {"vozive", "ruzuruz"}; ///< Loaded before the body runs.
    std::vector<std::string> launcher = {};                   ///< A command that is given the executable to run.
};

/// It keeps house by the clock, and rescans.
inline const HostKind kSuiteHost{"omn", {"omncore", "ruzuruz"}};

class Host {
public:
    Host(const fs::path& executable, const HostKind& kind, HostBody body);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// Lets the host go on, and expects it to exit without a failure.
    ~Host();

    pid_t pid() const { return m_pid; }

    /// Waits until the host has called `pauseForTest`.
    void waitForPause() const;
    void resume() const;
    void kill();

private:
    pid_t m_pid = 0;
    int m_channel = -1;
};

/// Stops one thread of a host, as a debugger would, until the object goes. The host's other threads go on.
class HeldThread {
public:
    HeldThread(const Host& host, const std::string& name);
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    ~HeldThread();

    /// False when this user may not trace the host.
    explicit operator bool() const { return m_thread != 0; }

private:
    pid_t m_thread = 0;
};

class Site : public Installation {
public:
    /// `config` has lines for the log configuration, which by itself only lets a nearly full disk do.
    explicit Site(const std::string& config = "", const Switches& switches = {{"Support/WriteLog", "true"}});
    ~Site();

    [[nodiscard]] Host start(HostBody body, const HostKind& kind = {}) const;
    void run(HostBody body, const HostKind& kind = {}) const { const Host host = start(body, kind); }
};

// For hosts.
void pauseForTest();
void loadModule(const std::string& name);
void say(const std::string& message, int level = 1);
void say(VozIveger& logger, const std::string& message);

/// Waits until the process-wide logger has stored all that was said, and its housekeeping has ended. It says "-" to
/// find out.
void settle();

/// The ids of the library's threads.
std::vector<std::string> loggingThreads();

/// Has the file "exit" note how long the library's exit handler takes, and has a host whose exit takes 20 seconds
/// killed by SIGALRM, so that a test fails where it would hang. Call it before the first message.
void timeTheExit();

// For both.

/// Locks a file as a peer that shares the log directory does, waiting for whoever holds it now, such as a thread of a
/// host that is still listing. The test fails where the lock is not had.
platform::LockedFile hold(const fs::path& file);

bool comesTrueWithin(std::chrono::milliseconds timeout, const std::function<bool()>& condition);

/// For what is sure to come, on a machine however busy.
void waitUntil(const std::function<bool()>& condition);

/// What `timeTheExit` found; the longest time when it found nothing.
std::chrono::milliseconds timeOfExit();

/// The lines in the bytes of a log. This reader is written from docs/logging.md and shares no code with the library.
std::vector<std::string> linesIn(std::string_view log);

/// The last field of each line, except for what `settle` said.
std::vector<std::string> messagesIn(std::string_view log);

/// Logs and archives, in the order in which one process wrote them.
std::vector<fs::path> logFiles(const fs::path& folder = kAppDir);

/// The bytes of a log, or of the one in an archive.
std::string logIn(const fs::path& file);

std::vector<std::string> storedMessages(const fs::path& folder = kAppDir);

/// The crash locator of a host, as docs/logging.md names it, or one of its spare names by `suffix`.
fs::path sharedMemoryOf(pid_t host, const std::string& suffix = "");

/// Whether the crash locator of the process `host` was made at `since` or later: one that an earlier process with the
/// same id left, as a process that was killed does, is older.
bool hasLocatorSince(pid_t host, const timespec& since);
std::vector<std::string> namesIn(const fs::path& folder);
std::vector<std::string> linesOf(const fs::path& file);

/// The counts of logs and archives, and the bytes of the archives.
std::array<std::int64_t, 3> totals();
void setStats(const LogStats& stats);

} // namespace lumvara::test
