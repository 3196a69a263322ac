#include "platform/sanitizers.h"
#include "platform/stack.h"
#include "tests/support/own_process.h"
#include "tests/support/reader_stacks.h"
#include "tests/support/system_calls.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace lumvara::platform {
namespace {

struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;

    bool holds(const void* address) const {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= low && at < high;
    }
};

StackBounds threadStack() {
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return {reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size};
}

/// Takes about `levels` times 4 KiB of stack, and gives `levels` back. Each frame reads its page again after the deeper
/// call has returned, so that an optimiser cannot turn the recursion into a loop.
[[gnu::noinline]] int recurse(int levels) {
    volatile char page[4096];
    page[0] = static_cast<char>(levels);
    const int below = levels == 0 ? 0 : recurse(levels - 1) + 1;
    return below + page[0] - static_cast<char>(levels);
}

/// Where its own frame lies: on the stack that the thread is using when it calls this. (A local might lie on the
/// address sanitizer's stack of frames that outlive their calls instead.)
[[gnu::noinline]] const void* frameOfACall() {
    const void* const frame = __builtin_frame_address(0);
    asm volatile("" : : "r"(frame) : "memory");
    return frame;
}

void onThreadWithStack(std::size_t bytes, void (*body)()) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread{};
    const auto run = [](void* function) -> void* {
        reinterpret_cast<void (*)()>(function)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, reinterpret_cast<void*>(body)), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

TEST(RunOnOwnStack, RunsTheBodyOnTheCallersThreadOnAStackOfItsOwnAndThrowsAgainWhatItThrew) {
    // A host thread with a small stack, whose signal mask blocks one signal.
    onThreadWithStack(128 << 10, [] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const pthread_t caller = pthread_self();
        const StackBounds callerStack = threadStack();

        bool sameThread = false, elsewhere = false, maskKept = false;
        int deep = 0;
        runOnOwnStack(std::size_t{2} << 20, [&] {
            const int local = 0;
            sameThread = pthread_equal(pthread_self(), caller) != 0;
            elsewhere = !callerStack.holds(&local);
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            maskKept = sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGINT) == 0;
            deep = recurse(256); // a megabyte, eight times the caller's stack
            return StackUse::MayHaveGoneDeep;
        });
        EXPECT_TRUE(sameThread);
        EXPECT_TRUE(elsewhere);
        EXPECT_TRUE(maskKept);
        EXPECT_EQ(deep, 256);

        const auto throwing = [](auto thrown) { return [thrown]() -> StackUse { throw thrown; }; };
        EXPECT_THROW(runOnOwnStack(64 << 10, throwing(std::bad_alloc())), std::bad_alloc);
        try {
            runOnOwnStack(64 << 10, throwing(std::runtime_error("thrown on the own stack")));
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error&) {
            // Where the handler runs, and a frame that it calls, lie on the caller's stack again.
            EXPECT_TRUE(callerStack.holds(frameOfACall()));
        }
    });
}

/// Takes about `levels` times 4 KiB of stack, and gives where its deepest frame lies.
[[gnu::noinline]] const void* deepestFrame(int levels) {
    volatile char page[4096];
    page[0] = static_cast<char>(levels);
    const void* const deepest = levels == 0 ? frameOfACall() : deepestFrame(levels - 1);
    return page[0] == static_cast<char>(levels) ? deepest : nullptr;
}

/// Whether the page at `address` is mapped, and whether it is resident.
std::pair<bool, bool> pageAt(const void* address) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* const start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) / page * page);
    unsigned char resident = 0;
    const bool mapped = mincore(start, 1, &resident) == 0;
    return {mapped, mapped && (resident & 1) != 0};
}

TEST(RunOnOwnStack, KeepsItsStackAndGivesBackWhatABodyThatMayHaveGoneDeepTouchedBelowItsTop) {
    struct Case {
        const char* body;
        StackUse use;
        bool throws;
        bool deepPagesKept;
    };
    const Case cases[] = {
        {"shallow", StackUse::Shallow, false, true},
        {"maybe deep", StackUse::MayHaveGoneDeep, false, false},
        {"shallow but throwing", StackUse::Shallow, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const void* top = nullptr;
        const void* deep = nullptr;
        try {
            runOnOwnStack(std::size_t{2} << 20, [&] {
                top = frameOfACall();
                deep = deepestFrame(64); // 256 KiB
                if (c.throws)
                    throw std::runtime_error("thrown on the own stack");
                return c.use;
            });
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(pageAt(top), std::make_pair(true, true)) << "the stack is kept, and its top";
        EXPECT_EQ(pageAt(deep), std::make_pair(true, c.deepPagesKept)) << "what the body touched deep in it";
    }
}

TEST(RunOnOwnStack, UnmapsAStackWhosePagesTheSystemRefusesToTakeBack) {
#if defined(LUMVARA_ADDRESS_SANITIZER) || defined(LUMVARA_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers give memory back as they go";
#endif
    test::inOwnProcess([] {
        if (test::filterSystemCalls({{SYS_madvise, SECCOMP_RET_ERRNO | EPERM}}) < 0)
            GTEST_SKIP() << "this system cannot filter system calls";
        const void* deep = nullptr;
        runOnOwnStack(std::size_t{2} << 20, [&] {
            deep = deepestFrame(64); // 256 KiB
            return StackUse::MayHaveGoneDeep;
        });
        EXPECT_FALSE(pageAt(deep).second) << "what the body touched deep in its stack stays resident";
    });
}

TEST(RunOnOwnStack, KeepsAStackThatTheSystemRefusesToUnmapInsteadOfMappingAnother) {
#if defined(LUMVARA_ADDRESS_SANITIZER) || defined(LUMVARA_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers unmap memory of their own as they go";
#endif
    test::inOwnProcess([] {
        const auto maybeDeep = [] { return StackUse::MayHaveGoneDeep; };
        runOnOwnStack(std::size_t{2} << 20, [] { return StackUse::Shallow; });
        const int before = test::readerStacks();
        if (test::filterSystemCalls({{SYS_munmap, SECCOMP_RET_ERRNO | EPERM}}) < 0)
            GTEST_SKIP() << "this system cannot filter system calls";
        for (int call = 0; call < 20; ++call)
            runOnOwnStack(std::size_t{2} << 20, maybeDeep);
        EXPECT_EQ(test::readerStacks(), before);
    });
}

} // namespace
} // namespace lumvara::platform
