#include "tests/support/host_graph.h"
#include "tests/support/own_process.h"
#include "tests/support/system_calls.h"

#include <dlfcn.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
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

/// Each export and each graph operation that does something.
enum class Call {
    CreateGraph,
    CreateGraphByPath,
    DestroyGraph,
    SetInput,
    ReleaseInput,
    Run,
    GetOutputShape,
    GetOutputLength,
    GetImageOutput,
    GetWStringOutput,
    GetFloatArrayOutput,
    GetIntArrayOutput,
    GetIntOutput,
    GetFloatOutput,
    GetBoolOutput,
    GetOutputByteSize,
    GetOutput,
    GetOutputCount,
    GetOutputNameLength,
    GetOutputName,
    GetErrorMsgLength,
    GetErrorMsg,
};

constexpr const char* kCallNames[] = {
    "createGraph",         "createGraphByPath",
    "destroyGraph",        "setInput",
    "releaseInput",        "run",
    "getOutputShape",      "getOutputLength",
    "getImageOutput",      "getWStringOutput",
    "getFloatArrayOutput", "getIntArrayOutput",
    "getIntOutput",        "getFloatOutput",
    "getBoolOutput",       "getOutputByteSize",
    "getOutput",           "getOutputCount",
    "getOutputNameLength", "getOutputName",
    "getErrorMsgLength",   "getErrorMsg",
};

/// A graph whose every output is there again before each call, and what the calls take and give.
struct Subject {
    GraphInterface* graph = nullptr;
    const char16_t* folders[1] = {};
    const char16_t* config = nullptr;
    GraphInput image{};
    GraphInput points{};
    /// Made by the stepped call, or made for it to destroy.
    GraphInterface* made = nullptr;
    int numbers[4] = {};
    float real = 0;
    bool flag = false;
    alignas(16) char bytes[4096] = {};
};

/// One stepped call of a host thread. Its steps fall into stretches, alternately with cancellation not held off and
/// held off, which they are counted in. Only the first step of a held stretch is taken one at a time, as the rest may
/// take a different number of steps from one call to the next.
struct SteppedCall {
    Call call = Call::CreateGraph;
    Subject* subject = nullptr;
    /// Where the cancellation is asked for, if anywhere.
    int cancelStretch = -1;
    long cancelStep = 0;

    int stretch = -1;
    long step = 0;
    bool held = true;
    /// The thread runs on untraced until cancellation is no longer held off.
    bool skipping = false;
    /// The steps of each stretch, as counted.
    std::array<long, 8> stretchSteps{};
    int status = -1;
    int error = -1; ///< `errno` after the call
};

thread_local SteppedCall* stepped = nullptr;

/// Sets and clears the trap flag in frames of their own whose tables say where the flags are pushed, so that a thread
/// cancelled on any of their instructions is unwound as well.
extern "C" void lumvaraTestTraceFromHere();
extern "C" void lumvaraTestTraceNoFurther();
asm(R"(
    .text
    .p2align 4
    .type lumvaraTestTraceFromHere, @function
lumvaraTestTraceFromHere:
    .cfi_startproc
    pushfq
    .cfi_adjust_cfa_offset 8
    orq $0x100, (%rsp)
    popfq
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size lumvaraTestTraceFromHere, .-lumvaraTestTraceFromHere

    .p2align 4
    .type lumvaraTestTraceNoFurther, @function
lumvaraTestTraceNoFurther:
    .cfi_startproc
    pushfq
    .cfi_adjust_cfa_offset 8
    andq $-0x101, (%rsp)
    popfq
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size lumvaraTestTraceNoFurther, .-lumvaraTestTraceNoFurther
)");

using SetCancelState = int (*)(int, int*);

SetCancelState realSetCancelState() {
    static const auto real = reinterpret_cast<SetCancelState>(dlsym(RTLD_NEXT, "pthread_setcancelstate"));
    return real;
}

const SetCancelState kRealSetCancelState = realSetCancelState();

} // namespace
} // namespace lumvara::test

/// Stands in for the system's, so that a thread that was let run on while cancellation was held off is stepped again
/// from the moment it is no longer.
extern "C" HOST_UNWOUND_ANYWHERE int pthread_setcancelstate(int state, int* previous) {
    using namespace lumvara::test;
    const int result = (kRealSetCancelState ? kRealSetCancelState : realSetCancelState())(state, previous);
    if (stepped && stepped->skipping && state == PTHREAD_CANCEL_ENABLE) {
        stepped->skipping = false;
        lumvaraTestTraceFromHere();
    }
    return result;
}

namespace lumvara::test {
namespace {

/// Asks for the thread's cancellation at the chosen step, as the signal that carries a host's cancellation may arrive
/// between any two instructions.
void onStep(int /*signal*/, siginfo_t* /*info*/, void* context) {
    SteppedCall& own = *stepped;
    auto& flags = static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL];
    int state = 0;
    kRealSetCancelState(PTHREAD_CANCEL_DISABLE, &state);
    kRealSetCancelState(state, nullptr);
    const bool held = state == PTHREAD_CANCEL_DISABLE;
    if (own.stretch < 0 || held != own.held) {
        ++own.stretch;
        own.step = 0;
        own.held = held;
    }
    if (own.stretch < static_cast<int>(own.stretchSteps.size()))
        ++own.stretchSteps[own.stretch];
    if (own.stretch == own.cancelStretch && own.step == own.cancelStep) {
        flags &= ~kTrapFlag;
        pthread_cancel(pthread_self());
    } else if (held) {
        flags &= ~kTrapFlag;
        own.skipping = true;
    }
    ++own.step;
}

/// Where the thread was last cancelled, for a process that ends there.
struct {
    const char* call = "";
    int stretch = 0;
    long step = 0;
} lastCancelled;

void tellWhereItEnded(int signal) {
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, "ended by signal %d, cancelled at step %ld of stretch %d of %s\n", signal,
                      lastCancelled.step, lastCancelled.stretch, lastCancelled.call);
    (void)!write(STDERR_FILENO, line, std::min<std::size_t>(length, sizeof line));
    std::signal(signal, SIG_DFL);
    raise(signal);
}

/// The call, with little of the host's around it.
HOST_UNWOUND_ANYWHERE int makeSteppedCall(SteppedCall& own) {
    Subject& s = *own.subject;
    GraphInterface& g = *s.graph;
    lumvaraTestTraceFromHere();
    int status = 0;
    switch (own.call) {
    case Call::CreateGraph:
        status = createGraph("app", &s.made);
        break;
    case Call::CreateGraphByPath:
        status = createGraphByPath(s.folders, 1, s.config, &s.made);
        break;
    case Call::DestroyGraph:
        status = destroyGraph(&s.made);
        break;
    case Call::SetInput:
        status = g.setInput("points", &s.points);
        break;
    case Call::ReleaseInput:
        status = g.releaseInput("points");
        break;
    case Call::Run:
        status = g.run();
        break;
    case Call::GetOutputShape:
        status = g.getOutputShape("image", &s.numbers[0], &s.numbers[1], &s.numbers[2], &s.numbers[3]);
        break;
    case Call::GetOutputLength:
        status = g.getOutputLength("floats", &s.numbers[0]);
        break;
    case Call::GetImageOutput:
        status = g.getImageOutput("image", s.bytes);
        break;
    case Call::GetWStringOutput:
        status = g.getWStringOutput("words.json", reinterpret_cast<char16_t*>(s.bytes));
        break;
    case Call::GetFloatArrayOutput:
        status = g.getFloatArrayOutput("floats", reinterpret_cast<float*>(s.bytes));
        break;
    case Call::GetIntArrayOutput:
        status = g.getIntArrayOutput("floats", s.numbers);
        break;
    case Call::GetIntOutput:
        status = g.getIntOutput("angle", s.numbers);
        break;
    case Call::GetFloatOutput:
        status = g.getFloatOutput("angle", &s.real);
        break;
    case Call::GetBoolOutput:
        status = g.getBoolOutput("flag", &s.flag);
        break;
    case Call::GetOutputByteSize:
        status = g.getOutputByteSize("floats", s.numbers);
        break;
    case Call::GetOutput:
        status = g.getOutput("words.json", s.bytes);
        break;
    case Call::GetOutputCount:
        status = g.getOutputCount(s.numbers);
        break;
    case Call::GetOutputNameLength:
        status = g.getOutputNameLength(0, s.numbers);
        break;
    case Call::GetOutputName:
        status = g.getOutputName(0, s.bytes);
        break;
    case Call::GetErrorMsgLength:
        status = g.getErrorMsgLength(s.numbers);
        break;
    case Call::GetErrorMsg:
        status = g.getErrorMsg(s.bytes);
        break;
    }
    lumvaraTestTraceNoFurther();
    own.status = status;
    return status;
}

#if defined(__SANITIZE_THREAD__)
/// The thread sanitizer makes each thread and each step slow: so only each fourth step is cancelled at under it, and
/// the last steps of each stretch. It also takes a thread's exit that begins in the step's handler for the handler's
/// own work, where the C library frees what a failed `dlopen` of `createGraph` left the thread.
constexpr long kStepStride = 4;
constexpr std::size_t kFirstCall = 1;
#else
constexpr long kStepStride = 1;
constexpr std::size_t kFirstCall = 0;
#endif

/// Gives its argument back where the call returns.
HOST_UNWOUND_ANYWHERE void* stepThrough(void* argument) {
    stepped = static_cast<SteppedCall*>(argument);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    errno = 0;
    makeSteppedCall(*stepped);
    stepped->error = errno;
    return argument;
}

/// Runs the call on a thread of its own, on a stack of its own, so that nothing of an earlier thread's is found there:
/// not even the result that it gave its joiner. Before it, every output of the graph is made again, and whatever
/// the call made is destroyed after it.
void* runStepped(SteppedCall& own) {
    Subject& s = *own.subject;
    EXPECT_EQ(s.graph->setInput("image", &s.image), StatusCode_Ok);
    EXPECT_EQ(s.graph->setInput("points", &s.points), StatusCode_Ok);
    EXPECT_EQ(s.graph->run(), StatusCode_Ok);
    EXPECT_EQ(s.graph->getOutputCount(s.numbers), StatusCode_Ok);
    s.graph->setInput(nullptr, &s.points); // for a message
    destroyGraph(&s.made);
    if (own.call == Call::DestroyGraph) {
        EXPECT_EQ(createGraphByPath(s.folders, 1, s.config, &s.made), StatusCode_Ok);
    }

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
    destroyGraph(&s.made);
    return result;
}
#endif

TEST(Exports, AHostThreadCancelledAsynchronouslyAtAnyInstructionOfACallIsUnwound) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "steps one instruction at a time on x86-64 alone";
#else
    inOwnProcess([] {
        const TempFolder root;
        root.write("models/words.json", "{}");
        const std::u16string models = (root / "models").u16string();
        const std::u16string config =
            root.write("graph.json", graphJson({{"InputToFloatArrayNode", "", {"points"}, {"floats"}},
                                                {"InputToFloatArrayNode", "", {"points"}, {"angles"}},
                                                {"FindMostRepresentativeAngleNode", "", {"angles"}, {"angle"}},
                                                {"InputToFloatArrayNode", "", {"points"}, {"vector"}},
                                                {"CheckVecNotEmptyNode", "", {"vector"}, {"flag"}}}))
                .u16string();
        const std::uint8_t pixels[12] = {};
        const int points[] = {2, 2, 10, 20, 2, 30, 40};
        Subject subject{.folders = {models.c_str()},
                        .config = config.c_str(),
                        .image = {.pData = pixels, .height = 2, .width = 2, .channel = 3},
                        .points = {.majonType = MajonType_Int, .pData = points, .length = 7}};
        ASSERT_EQ(createGraphByPath(subject.folders, 1, subject.config, &subject.graph), StatusCode_Ok);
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
        for (const int ending : {SIGABRT, SIGSEGV, SIGALRM})
            std::signal(ending, tellWhereItEnded);
        alarm(120); // a lock left taken, or a list left halfway, would hold the test up for ever

        for (std::size_t index = kFirstCall; index < std::size(kCallNames); ++index) {
            const auto call = static_cast<Call>(index);
            SCOPED_TRACE(kCallNames[index]);
            SteppedCall counted{.call = call, .subject = &subject};
            runStepped(counted); // so that its symbols are bound
            counted = {.call = call, .subject = &subject};
            ASSERT_EQ(runStepped(counted), &counted);
            // The readers find what they read, and so free it where they remove it.
            const int expected = call == Call::CreateGraph    ? StatusCode_InitFailed
                                 : call == Call::GetIntOutput ? StatusCode_Failed
                                                              : StatusCode_Ok;
            EXPECT_EQ(counted.status, expected);
            if (call >= Call::GetOutputNameLength) {
                EXPECT_EQ(counted.error, 0) << "the host's errno is kept";
            }
            EXPECT_EQ(counted.stretch, 2) << "the call holds cancellation off once";
            // Each step while cancellation is not held off, and the first while it is. A call that does not hold it
            // off is ended here where its frames cannot be unwound, or where it holds a lock.
            for (int stretch = 0; stretch <= std::min<int>(counted.stretch, counted.stretchSteps.size() - 1);
                 ++stretch) {
                const long steps = stretch % 2 == 1 ? 1 : counted.stretchSteps[stretch];
                for (long step = 0; step < steps; step += step + kStepStride < steps ? kStepStride : 1) {
                    lastCancelled = {kCallNames[index], stretch, step};
                    SteppedCall own{.call = call, .subject = &subject, .cancelStretch = stretch, .cancelStep = step};
                    EXPECT_EQ(runStepped(own), PTHREAD_CANCELED)
                        << "not cancelled at step " << step << " of stretch " << stretch;
                }
            }
        }
        // No lock of the library's was left taken.
        EXPECT_EQ(subject.graph->run(), StatusCode_Ok);
        destroyGraph(&subject.graph);
    });
#endif
}

#if defined(__x86_64__)
/// The system's return from a signal, for a handler that is given to the system directly.
extern "C" void lumvaraTestReturnFromSignal();
asm(R"(
    .text
    .p2align 4
    .type lumvaraTestReturnFromSignal, @function
lumvaraTestReturnFromSignal:
    movq $15, %rax
    syscall
    .size lumvaraTestReturnFromSignal, .-lumvaraTestReturnFromSignal
)");

/// The signal that carries a cancellation, as the system's signal mask holds it.
constexpr std::uint64_t kCancelSignalBit = std::uint64_t{1} << (32 - 1);

std::atomic<long> firstTrappedCall = -1;

/// A filtered call of the host's thread: the cancellation signal held back until now comes as the call returns, as one
/// that was on its way would come at the thread's first system call. The call answers as it would for the descriptor
/// -1 or a path that is not there.
void onTrappedCall(int /*signal*/, siginfo_t* info, void* context) {
    auto& own = *static_cast<ucontext_t*>(context);
    long none = -1;
    firstTrappedCall.compare_exchange_strong(none, info->si_syscall);
    std::uint64_t mask = 0;
    std::memcpy(&mask, &own.uc_sigmask, sizeof mask);
    mask &= ~kCancelSignalBit;
    std::memcpy(&own.uc_sigmask, &mask, sizeof mask);
    own.uc_mcontext.gregs[REG_RAX] = info->si_syscall == SYS_close ? -EBADF : -ENOENT;
}

struct LateHost {
    GraphInterface* graph = nullptr;
    std::atomic<int> stage = 0;
    bool returned = false;
};

/// Takes the host's cancellation asynchronously, with its signal held back until the thread's next call of those that
/// glibc makes points of cancellation.
HOST_UNWOUND_ANYWHERE void* callWithTheSignalOnItsWay(void* argument) {
    auto& host = *static_cast<LateHost*>(argument);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    // The C library refuses to hold back the signal that it cancels with; the system does not.
    const std::uint64_t held = kCancelSignalBit;
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, &held, nullptr, sizeof held);
    if (filterSystemCalls({{SYS_close, SECCOMP_RET_TRAP}, {SYS_openat, SECCOMP_RET_TRAP}, {SYS_read, SECCOMP_RET_TRAP}})
        != 0) {
        return nullptr;
    }
    host.stage = 1;
    while (host.stage != 2) {
    }
    // Its first such call opens the word table.
    host.graph->run();
    host.returned = true;
    return nullptr;
}
#endif

TEST(Exports, AHostThreadWhoseCancellationIsSignalledAsACallBeginsIsCancelledBeforeAnythingOfTheCall) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "returns from a signal handler of its own on x86-64 alone";
#else
    // glibc's handler of the signal acts on the thread whenever it is within one of those calls, whether cancellation
    // is held off or not. So a cancellation that the host asked for just before a call, but whose signal reaches the
    // thread only at its first such call, would unwind the library's frames there, and end the process.
    inOwnProcess([] {
        alarm(60);
        const TempFolder root;
        root.write("models/words.json", R"({"w": 7})");
        HostGraph graph(graphJson({{"WordToIndexNode", R"("lutFileName": "words.json")", {"text"}, {"indexes"}}}),
                        root / "models");
        graph.setText("text", u"w");
        struct {
            void (*handler)(int, siginfo_t*, void*);
            unsigned long flags;
            void (*restorer)();
            std::uint64_t mask;
        } const trap{onTrappedCall, SA_SIGINFO | 0x04000000 /* SA_RESTORER */, lumvaraTestReturnFromSignal, 0};
        // Given to the system directly, since the thread sanitizer would put a handler off until its next call.
        ASSERT_EQ(syscall(SYS_rt_sigaction, SIGSYS, &trap, nullptr, sizeof trap.mask), 0);

        LateHost host{.graph = graph.operator->()};
        pthread_t thread{};
        ASSERT_EQ(pthread_create(&thread, nullptr, callWithTheSignalOnItsWay, &host), 0);
        while (host.stage != 1) {
        }
        pthread_cancel(thread);
        host.stage = 2;
        void* result = nullptr;
        pthread_join(thread, &result);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_FALSE(host.returned);
        EXPECT_EQ(firstTrappedCall, SYS_close) << "the thread meets its cancellation as the library's call begins";

        // Nothing of the library's was left taken, and the graph works as before.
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
