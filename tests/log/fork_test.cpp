// Forks that land while other threads of the host run graphs and log: the child must be able to do both.

#include "log/log.h"
#include "tests/log/site.h"

#include <lumvara/lumvara.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <new>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

/// Whether clearing the new-handler waits for the next fork. Only a host turns it on.
std::atomic<bool> clearingWaitsForFork = false;
std::atomic<int> threadsClearing = 0; ///< Those in that wait.
std::atomic<int> forks = 0;           ///< Counted by the parent when its fork has returned.

} // namespace

// The installed library calls this in place of the runtime's own, since the program exports it. A guard clears the
// handler under its lock, and so holds the lock until the test's next fork has returned: a fork always lands inside,
// unless the library holds it back until the lock is free, which then takes as long as the wait's bound.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name that the library links to.
extern "C" [[gnu::visibility("default")]] std::new_handler _ZSt15set_new_handlerPFvvE(std::new_handler handler) {
    using SetNewHandler = std::new_handler (*)(std::new_handler);
    static const auto original = reinterpret_cast<SetNewHandler>(dlsym(RTLD_NEXT, "_ZSt15set_new_handlerPFvvE"));
    const std::new_handler previous = original(handler);
    if (!handler && clearingWaitsForFork) {
        const int seen = forks;
        ++threadsClearing;
        for (int waited = 0; waited < 200 && forks == seen; ++waited)
            std::this_thread::sleep_for(1ms);
        --threadsClearing;
    }
    return previous;
}

namespace lumvara::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/// The sanitizers' allocators are not made safe at fork: their child may hang where a thread of the parent was inside
/// one. So there the fork waits until every other thread waits too, in a lock, in a sleep or between its runs.
constexpr bool kQuietenForks = true;
#else
constexpr bool kQuietenForks = false;
#endif

std::atomic<bool> holdStill = false;

void waitWhileHeldStill() {
    holdStill.wait(true);
}

bool othersWait() {
    for (const std::string& task : namesIn("/proc/self/task")) {
        std::string call;
        std::ifstream("/proc/self/task/" + task + "/syscall") >> call;
        const bool waits = call == std::to_string(SYS_futex) || call == std::to_string(SYS_nanosleep)
                           || call == std::to_string(SYS_clock_nanosleep);
        if (!waits && std::stoi(task) != gettid())
            return false;
    }
    return true;
}

/// Runs after the library's own handler, which was registered later.
void quietenOthers() {
    if (!clearingWaitsForFork)
        return;
    holdStill = true;
    EXPECT_TRUE(comesTrueWithin(5s, othersWait));
}

void letOthersGo() {
    holdStill = false;
    holdStill.notify_all();
}

void hostsNewHandler() {
    throw std::bad_alloc();
}

/// The exports of the installed library.
struct Library {
    void* handle = dlopen("./marlo6/library.so", RTLD_NOW);
    decltype(&createGraphByPath) create = reinterpret_cast<decltype(create)>(dlsym(handle, "createGraphByPath"));
    decltype(&destroyGraph) destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle, "destroyGraph"));

    /// Resizes an image, which takes a guard, and gives the first status that is not success.
    int resize() const {
        const char16_t* folders[] = {u"config"};
        GraphInterface* graph = nullptr;
        if (const int status = create(folders, 1, u"resize.json", &graph))
            return status;
        constexpr int kSide = 16;
        constexpr int kBytes = kSide * kSide * 3;
        std::array<std::uint8_t, kBytes> pixels{};
        const GraphInput image{.pData = pixels.data(), .length = kBytes, .height = kSide, .width = kSide, .channel = 3};
        int status = graph->setInput("image", &image);
        status = status ? status : graph->run();
        destroy(&graph);
        return status;
    }

    /// Logs through the library, and is refused.
    void failToCreate() const {
        const char16_t* folders[] = {u"config"};
        GraphInterface* graph = nullptr;
        EXPECT_EQ(create(folders, 1, u"unknown.json", &graph), StatusCode_InitFailed);
    }
};

constexpr const char* kResizeGraph = R"({
    "node": {
        "start": {"nodeType": "StartNode"},
        "toMat": {"nodeType": "InputToCVMatNode", "releaseInputData": true},
        "resize": {"nodeType": "ResizeNode", "width": 24, "height": 8, "equalProportion": false,
                   "equalProportionScaleMode": 0, "isIgnoreSmallImg": false, "isUseMaxSideScale": true, "scaleFx": 0,
                   "scaleFy": 0, "interpolationFlag": 1, "runtimeResizescale": "scale"},
        "final": {"nodeType": "FinalNode", "release": ["image"]}
    },
    "executor": {
        "executorType": "sequentialExecutor",
        "sequence": ["start", "toMat", "resize", "final"],
        "dataStream": {"toMat": {"input": ["image"], "output": ["mat"]}, "resize": {"input": ["mat"], "output": ["mat"]}}
    }
})";

/// What a child reports by its exit status.
enum ChildFault { Child_Fine, Child_HandlerCleared, Child_RunFailed };

TEST(Fork, AChildForkedWhileOthersRunGraphsAndLogRunsAndLogsToo) {
    const Site site;
    site.install(LIBRARY_FILE, "library.so");
    site.run([] {
        if (kQuietenForks)
            pthread_atfork(quietenOthers, letOthersGo, letOthersGo);
        std::ofstream("resize.json") << kResizeGraph;
        std::set_new_handler(hostsNewHandler);
        const Library library;
        ASSERT_EQ(library.resize(), StatusCode_Ok);

        std::atomic<bool> stop = false;
        std::vector<std::jthread> threads;
        threads.reserve(6);
        for (int thread = 0; thread < 4; ++thread)
            threads.emplace_back([&] {
                for (; !stop; waitWhileHeldStill())
                    EXPECT_EQ(library.resize(), StatusCode_Ok);
            });
        for (int thread = 0; thread < 2; ++thread)
            threads.emplace_back([&] {
                for (; !stop; waitWhileHeldStill()) {
                    say("parent");
                    library.failToCreate();
                }
            });

        clearingWaitsForFork = true;
        for (int child = 0; child < 6 && !testing::Test::HasFailure(); ++child) {
            waitUntil([] { return threadsClearing > 0; });
            const pid_t pid = fork();
            if (pid == 0) {
                clearingWaitsForFork = false;
                const bool handlerKept = std::get_new_handler() == hostsNewHandler;
                const int status = library.resize();
                say("child");
                library.failToCreate();
                const bool handlerBack = std::get_new_handler() == hostsNewHandler;
                _exit(!handlerKept || !handlerBack ? Child_HandlerCleared : status ? Child_RunFailed : Child_Fine);
            }
            ++forks;
            int status = -1;
            const bool ended = comesTrueWithin(10s, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            EXPECT_TRUE(ended) << "child " << child << " hangs";
            EXPECT_TRUE(!ended || (WIFEXITED(status) && WEXITSTATUS(status) == Child_Fine))
                << "child " << child << ": " << status;
        }
        clearingWaitsForFork = false;
        stop = true;
    });
}

/// A fork handler of the host's that calls the library. Registered before the library is loaded, it runs while the
/// fork holds the library's locks: the preparing one after the library's, the child's before it.
struct HandlerCase {
    const char* name;
    void (*prepare)();
    void (*child)();
};

const Library* handlersLibrary = nullptr;

#ifdef __SANITIZE_THREAD__
/// The thread sanitizer may take a thread that a child starts for one of its parent's, which the child does not have,
/// and end the child.
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

/// Where the sanitizers' allocators need it, the fork waits until the writer waits too.
void quietenLibrary() {
    if (kQuietenForks) {
        EXPECT_TRUE(comesTrueWithin(5s, othersWait));
    }
}

const HandlerCase kHandlerCases[] = {
    {"the first line is said while the fork prepares",
     [] {
         handlersLibrary->failToCreate();
         quietenLibrary();
     },
     nullptr},
    {"a graph runs while the fork prepares", [] { EXPECT_EQ(handlersLibrary->resize(), StatusCode_Ok); }, nullptr},
    {"a graph runs in the child", nullptr,
     [] {
         if (kChildMayStartThreads && handlersLibrary->resize() != StatusCode_Ok)
             _exit(Child_RunFailed);
     }},
};

TEST(Fork, HandlersOfTheHostThatCallTheLibraryHoldNothingUp) {
    for (const HandlerCase& row : kHandlerCases) {
        SCOPED_TRACE(row.name);
        const Site site;
        site.install(LIBRARY_FILE, "library.so");
        setenv("TSAN_OPTIONS", "atexit_sleep_ms=0:die_after_fork=0", 1);
        std::ofstream("row") << &row - kHandlerCases;
        site.run([] {
            const HandlerCase* const chosen = &kHandlerCases[std::stoi(contentOf("row"))];
            std::ofstream("resize.json") << kResizeGraph;
            pthread_atfork(chosen->prepare, nullptr, chosen->child);
            const Library library;
            handlersLibrary = &library;
            if (!chosen->prepare)
                library.failToCreate();
            quietenLibrary();
            // A fork that never returns ends the host.
            alarm(20);
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(20);
                _exit(!kChildMayStartThreads || library.resize() == StatusCode_Ok ? Child_Fine : Child_RunFailed);
            }
            alarm(0);
            int status = -1;
            const bool ended = comesTrueWithin(10s, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            EXPECT_TRUE(ended) << "the child hangs";
            EXPECT_TRUE(!ended || (WIFEXITED(status) && WEXITSTATUS(status) == Child_Fine)) << status;
            library.failToCreate();
        });
    }
}

/// The host's handler runs in the child before the library's own, and says the process's first line there. A child that
/// took itself for the parent would set logging up, and its crash locator would outlive its `_exit`.
TEST(Fork, AChildWhoseHostsHandlerCallsTheLibraryBeforeTheLibrarysHandlerDoesNotLog) {
    const Site site;
    site.install(LIBRARY_FILE, "library.so");
    setenv("TSAN_OPTIONS", "atexit_sleep_ms=0:die_after_fork=0", 1);
    site.run([] {
        pthread_atfork(nullptr, nullptr, [] { handlersLibrary->failToCreate(); });
        const Library library;
        handlersLibrary = &library;
        // A process of an earlier test that had the child's id and ended at once may have left its locator. The clock
        // is the one that the system gives files their times by.
        timespec forked{};
        clock_gettime(CLOCK_REALTIME_COARSE, &forked);
        alarm(20);
        const pid_t pid = fork();
        if (pid == 0)
            _exit(EXIT_SUCCESS);
        int status = -1;
        waitpid(pid, &status, 0);
        alarm(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) << status;
        const bool childLogged = hasLocatorSince(pid, forked);
        EXPECT_FALSE(childLogged) << "the child logs";
        if (childLogged)
            fs::remove(sharedMemoryOf(pid));
        library.failToCreate();
    });
    EXPECT_THAT(logFiles(), testing::SizeIs(1));
}

std::atomic<bool> forking = false;
std::atomic<bool> saidFirst = false;

/// The process's first log call comes while a fork's handlers run, and so after the fork has chosen which to run.
TEST(Fork, AChildForkedAsTheFirstLineIsSaidDoesNotLog) {
    const Site site;
    site.run([] {
        pthread_atfork(
            [] {
                forking = true;
                forking.notify_all();
                EXPECT_TRUE(comesTrueWithin(10s, [] { return saidFirst.load(); }));
            },
            nullptr, nullptr);
        const std::jthread logger([] {
            forking.wait(false);
            say("parent");
            saidFirst = true;
        });
        const pid_t child = fork();
        if (child == 0)
            _exit(VozIveger::isEnabled(LogLevel_Fatal) ? EXIT_FAILURE : EXIT_SUCCESS);
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) << "the child logs: " << status;
    });
    EXPECT_THAT(storedMessages(), testing::ElementsAre("parent"));
}

} // namespace
} // namespace lumvara::test
