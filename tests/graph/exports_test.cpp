#include "tests/support/host_graph.h"
#include "tests/support/own_process.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

namespace lumvara::test {
namespace {

using testing::ElementsAre;
using namespace std::string_literals;

static_assert(sizeof(GraphInput) == 48 && offsetof(GraphInput, pData) == 16 && offsetof(GraphInput, stride) == 44);

TEST(Exports, TheOperationsKeepTheirSlots) {
    // A pointer to a virtual member holds its offset in the table. The destructor takes two entries there.
    const auto slots = [](auto... operations) {
        const auto slotOf = [](auto operation) {
            std::size_t offset = 0;
            std::memcpy(&offset, &operation, sizeof offset);
            return offset / sizeof(void*) - 1;
        };
        return std::vector{slotOf(operations)...};
    };
    using G = GraphInterface;
    EXPECT_THAT(slots(&G::setInput, &G::releaseInput, &G::run, &G::getOutputShape, &G::getOutputLength,
                      &G::getImageOutput, &G::getWStringOutput, &G::getFloatArrayOutput, &G::getIntArrayOutput,
                      &G::getIntOutput, &G::getFloatOutput, &G::getBoolOutput, &G::getOutputByteSize, &G::getOutput,
                      &G::getOutputCount, &G::getOutputNameLength, &G::getOutputName, &G::getErrorMsgLength,
                      &G::getErrorMsg, &G::reserved1, &G::reserved2),
                ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21));
}

TEST(Exports, RefuseNullArgumentsAndLeaveThePointerAloneOnFailure) {
    const char16_t* folders[] = {u"/absent", nullptr};
    GraphInterface* graph = nullptr;
    EXPECT_EQ(createGraph(nullptr, &graph), StatusCode_Failed);
    EXPECT_EQ(createGraph("app", nullptr), StatusCode_Failed);
    EXPECT_EQ(createGraphByPath(nullptr, 1, u"graph.json", &graph), StatusCode_Failed);
    EXPECT_EQ(createGraphByPath(folders, 0, u"graph.json", &graph), StatusCode_Failed);
    EXPECT_EQ(createGraphByPath(folders, 2, u"graph.json", &graph), StatusCode_Failed);
    EXPECT_EQ(createGraphByPath(folders, 1, nullptr, &graph), StatusCode_Failed);
    EXPECT_EQ(createGraphByPath(folders, 1, u"graph.json", nullptr), StatusCode_Failed);
    EXPECT_EQ(destroyGraph(nullptr), StatusCode_Failed);
    EXPECT_EQ(destroyGraph(&graph), StatusCode_Ok);

    const HostGraph older(graphJson({}));
    graph = older.operator->();
    EXPECT_EQ(createGraphByPath(folders, 1, u"/absent/graph.json", &graph), StatusCode_InitFailed);
    EXPECT_EQ(graph, older.operator->());
}

TEST(Exports, ModelFilesArePublishedByNameAndTheFirstFolderWins) {
    const TempFolder root;
    const auto config = root.write("graph.json", graphJson({}));
    const auto winner = root.write("a/both", "");
    for (const char* file : {"a/x.7z", "a/x.plg", "a/x.7Z", "a/sub/deep", "b/both", "b/mod\u00E8le"})
        root.write(file, "");
    const std::u16string paths[] = {(root / "absent").u16string(), (root / "a").u16string(), (root / "b").u16string()};
    const char16_t* folders[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};

    GraphInterface* graph = nullptr;
    ASSERT_EQ(createGraphByPath(folders, 3, config.u16string().c_str(), &graph), StatusCode_Ok);
    ASSERT_EQ(graph->run(), StatusCode_Ok);
    char name[16];
    EXPECT_EQ(graph->getOutputName(0, name), StatusCode_IndexOutOfRange) << "nothing is listed before a count";
    int count = 0;
    graph->getOutputCount(&count);
    char16_t path[4096];
    ASSERT_EQ(graph->getWStringOutput("both", path), StatusCode_Ok);
    EXPECT_EQ(std::filesystem::path(path), winner);

    std::vector<std::string> names;
    for (int i = 0; graph->getOutputName(i, name) == StatusCode_Ok; ++i)
        names.emplace_back(name);
    EXPECT_THAT(names, ElementsAre("both", "mod\u00E8le", "x.7Z"));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(graph->getOutputNameLength(-1, &count), StatusCode_IndexOutOfRange);

    EXPECT_EQ(destroyGraph(&graph), StatusCode_Ok);
    EXPECT_EQ(graph, nullptr);
}

TEST(Exports, AHostThreadWhoseCancellationIsPendingHasEveryCallReturn) {
    // Each call opens files, logs or waits for a thread of the library's, where a cancellation would otherwise come.
    inOwnProcess([] {
        const TempFolder root;
        root.write("models/words.json", R"({"w": 7})");
        const std::u16string config =
            root.write(
                    "graph.json",
                    graphJson({{"WordToIndexNode", R"("lutFileName": "words.json")", {"text"}, {"indexes"}}}, {"text"}))
                .u16string();
        const std::u16string models = (root / "models").u16string();
        std::thread([&] {
            pthread_cancel(pthread_self());
            GraphInterface* graph = nullptr;
            EXPECT_EQ(createGraph("app", &graph), StatusCode_InitFailed);
            EXPECT_EQ(destroyGraph(nullptr), StatusCode_Failed);
            const char16_t* folders[] = {models.c_str()};
            EXPECT_EQ(createGraphByPath(folders, 1, u"/absent/graph.json", &graph), StatusCode_InitFailed);
            ASSERT_EQ(createGraphByPath(folders, 1, config.c_str(), &graph), StatusCode_Ok);
            EXPECT_EQ(graph->setInput(nullptr, nullptr), StatusCode_InvalidInput);
            const std::u16string text = u"w\0"s;
            const GraphInput input{.majonType = MajonType_WChar, .pData = text.data(), .length = 2};
            EXPECT_EQ(graph->setInput("text", &input), StatusCode_Ok);
            EXPECT_EQ(graph->run(), StatusCode_Ok);
            int count = 0;
            EXPECT_EQ(graph->getOutputCount(&count), StatusCode_Ok);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(destroyGraph(&graph), StatusCode_Ok);
            // Met here, the cancellation would unwind frames that the address sanitizer then takes for a fault.
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        }).join();
    });
}

#if defined(__x86_64__)
/// The processor's trap flag: with it set, the thread is stopped by a signal after each instruction.
constexpr long kTrapFlag = 0x100;

/// The host's frames that are stepped through. Like the library's own, they have no tables for exceptions that the
/// sanitizers would add, which end the process where an unwinding starts at an instruction that they do not cover.
#define HOST_UNWOUND_ANYWHERE __attribute__((no_sanitize("address", "thread"), noinline))

/// One stepped call of a host thread. Its steps fall into stretches, alternately with cancellation not held off and
/// held off, which they are counted in: the number of steps that the library's own code takes while cancellation is
/// held off may change from one call to the next.
struct SteppedCall {
    int call = 0;
    GraphInterface* graph = nullptr;
    /// Where the cancellation is asked for, if anywhere.
    int cancelStretch = -1;
    long cancelStep = 0;

    int stretch = -1;
    long step = 0;
    bool held = true;
    /// The steps of each stretch, as counted.
    std::array<long, 8> stretchSteps{};
};

thread_local SteppedCall* stepped = nullptr;

/// Asks for the thread's cancellation at the chosen step, as the signal that carries a host's cancellation may arrive
/// between any two instructions.
void onStep(int /*signal*/, siginfo_t* /*info*/, void* context) {
    SteppedCall& own = *stepped;
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    const bool held = state == PTHREAD_CANCEL_DISABLE;
    if (own.stretch < 0 || held != own.held) {
        ++own.stretch;
        own.step = 0;
        own.held = held;
    }
    if (own.stretch < static_cast<int>(own.stretchSteps.size()))
        ++own.stretchSteps[own.stretch];
    if (own.stretch == own.cancelStretch && own.step++ == own.cancelStep) {
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
        pthread_cancel(pthread_self());
    }
}

/// An export and an operation of a graph that do little but hold cancellation off and resume it.
HOST_UNWOUND_ANYWHERE int makeSteppedCall(SteppedCall& own) {
    GraphInterface* none = nullptr;
    int length = 0;
    asm volatile("pushfq; orq %0, (%%rsp); popfq" : : "i"(kTrapFlag) : "memory", "cc");
    const int status = own.call == 0 ? destroyGraph(&none) : own.graph->getErrorMsgLength(&length);
    asm volatile("pushfq; andq %0, (%%rsp); popfq" : : "i"(~kTrapFlag) : "memory", "cc");
    return status;
}

/// Gives its argument back where the call returns.
HOST_UNWOUND_ANYWHERE void* stepThrough(void* argument) {
    stepped = static_cast<SteppedCall*>(argument);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    makeSteppedCall(*stepped);
    return argument;
}

/// Runs the call on a thread of its own, on a stack of its own, so that nothing of an earlier thread's is found there:
/// not even the result that it gave its joiner.
void* runStepped(SteppedCall& own) {
    constexpr std::size_t kStackBytes = std::size_t{1} << 20;
    const std::unique_ptr<char[]> stack(new char[kStackBytes]);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.get(), kStackBytes);
    pthread_t thread{};
    void* result = nullptr;
    EXPECT_EQ(pthread_create(&thread, &attributes, stepThrough, &own), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, &result);
    return result;
}
#endif

TEST(Exports, AHostThreadCancelledAsynchronouslyAtAnyInstructionOfACallIsUnwound) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "steps one instruction at a time on x86-64 alone";
#else
    inOwnProcess([] {
        HostGraph graph(graphJson({}));
        // The first cancellation loads the unwinder, which no signal handler should have to do.
        pthread_t first{};
        pthread_create(
            &first, nullptr,
            [](void*) -> void* {
                pthread_cancel(pthread_self());
                pthread_testcancel();
                return nullptr;
            },
            nullptr);
        pthread_join(first, nullptr);
        struct sigaction action = {};
        action.sa_sigaction = onStep;
        action.sa_flags = SA_SIGINFO;
        ASSERT_EQ(sigaction(SIGTRAP, &action, nullptr), 0);

        for (const int call : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "call " << call);
            SteppedCall counted{.call = call, .graph = graph.operator->()};
            runStepped(counted); // so that its symbols are bound
            counted = {.call = call, .graph = graph.operator->()};
            ASSERT_EQ(runStepped(counted), &counted);
            ASSERT_EQ(counted.stretch, 2) << "the call holds cancellation off once";
            // Each step while cancellation is not held off, and the first while it is.
            for (int stretch = 0; stretch <= counted.stretch; ++stretch) {
                const long steps = stretch == 1 ? 1 : counted.stretchSteps[stretch];
                for (long step = 0; step < steps; ++step) {
                    SteppedCall own{.call = call, .graph = counted.graph, .cancelStretch = stretch, .cancelStep = step};
                    EXPECT_EQ(runStepped(own), PTHREAD_CANCELED)
                        << "not cancelled at step " << step << " of stretch " << stretch;
                }
            }
        }
        // No lock of the library's was left taken.
        EXPECT_EQ(graph.run(), kSuccess);
    });
#endif
}

TEST(Exports, AHostThreadCancelledAtAnyMomentIsCancelledBetweenCallsAndLeavesNothingBehind) {
    const std::string graphFile =
        graphJson({{"WordToIndexNode", R"("lutFileName": "words.json")", {"text"}, {"indexes"}}}, {"text"});
    for (const int type : {PTHREAD_CANCEL_DEFERRED, PTHREAD_CANCEL_ASYNCHRONOUS}) {
        SCOPED_TRACE(type == PTHREAD_CANCEL_DEFERRED ? "deferred" : "asynchronous");
        inOwnProcess([&] {
            alarm(60); // a lock left taken would hold the test up for ever
            const TempFolder root;
            root.write("models/words.json", R"({"w": 7})");
            struct Host {
                int type = 0;
                std::u16string config;
                std::u16string models;
                std::u16string text = u"w\0"s;
                GraphInterface* graph = nullptr; ///< Left to the test where the thread was cancelled.
                bool cancelled = false;
            } host{.type = type,
                   .config = root.write("graph.json", graphFile).u16string(),
                   .models = (root / "models").u16string()};
            // Between the calls the host allocates nothing and takes no lock, so it can be cancelled there too.
            const auto work = [](void* argument) -> void* {
                auto& own = *static_cast<Host*>(argument);
                own.cancelled = false;
                // The thread never returns: it ends only when it is unwound by its cancellation.
                const struct Unwound {
                    bool& cancelled;
                    ~Unwound() { cancelled = true; }
                } unwound{own.cancelled};
                pthread_setcanceltype(own.type, nullptr);
                const char16_t* folders[] = {own.models.c_str()};
                const GraphInput input{.majonType = MajonType_WChar, .pData = own.text.data(), .length = 2};
                int count = 0;
                for (;;) {
                    if (createGraphByPath(folders, 1, own.config.c_str(), &own.graph) == StatusCode_Ok) {
                        own.graph->setInput("text", &input);
                        own.graph->run();
                        own.graph->getOutputCount(&count);
                        own.graph->releaseInput("text");
                        destroyGraph(&own.graph);
                    }
                    pthread_testcancel();
                }
            };
            std::mt19937 random(type);
            for (int round = 0; round < 40; ++round) {
                pthread_t thread{};
                ASSERT_EQ(pthread_create(&thread, nullptr, work, &host), 0);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                pthread_cancel(thread);
                pthread_join(thread, nullptr);
                EXPECT_TRUE(host.cancelled);
                destroyGraph(&host.graph);
            }
            // No lock of the library's or of the allocator's was left taken: another thread creates and runs a graph.
            std::thread([&] {
                HostGraph graph(graphFile, host.models);
                graph.setText("text", host.text);
                EXPECT_EQ(graph.run(), kSuccess);
            }).join();
        });
    }
}

} // namespace
} // namespace lumvara::test
