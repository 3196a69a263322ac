#include "productconfig/product_config.h"
#include "tests/support/installation.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

long allocationsLeft = -1; ///< Negative for no limit.
long liveBlocks = 0;

} // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (allocationsLeft >= 0 && allocationsLeft-- == 0)
        throw std::bad_alloc();
    ++liveBlocks;
    return std::malloc(size);
}

[[gnu::noinline]] void operator delete(void* block) noexcept {
    liveBlocks -= block != nullptr;
    std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    operator delete(block);
}

namespace lumvara {
namespace {

enum Result { Result_Recovered = 10, Result_NothingFailed, Result_WrongAnswer, Result_HeldMemory };

/// Fails one allocation of the process's first questions, and asks again.
Result askWithFailure(long allocation, const std::u16string& dataRoot) {
    const auto answersAreRight = [&] { return getSupportBool(u"WriteLog") && getUserDataRoot() == dataRoot; };
    const long blocksBefore = liveBlocks;
    allocationsLeft = allocation;
    Result result = Result_WrongAnswer;
    try {
        if (answersAreRight())
            result = Result_NothingFailed;
    } catch (const std::bad_alloc&) {
        if (answersAreRight())
            result = Result_Recovered;
    }
    return liveBlocks == blocksBefore ? result : Result_HeldMemory;
}

// What holds no memory has none to leak at unload, and none that exit could free under another thread.
TEST(ConfigMemory, NoneIsHeldAndAShortageSpoilsNoAnswer) {
    const test::Installation installation({{"Product/VersionID", "1"}, {"Support/WriteLog", "true"}});
    installation.write("marlo6/cfgs/oem.ini", test::encryptedFile({{"Support/WriteLog", "false"}}));
    const std::u16string dataRoot = installation.userDataRoot().u16string();

    long allocation = 0;
    int result = Result_Recovered;
    for (; result == Result_Recovered; ++allocation) {
        const pid_t child = fork();
        if (child == 0)
            _exit(askWithFailure(allocation, dataRoot));
        int status = 0;
        waitpid(child, &status, 0);
        result = WEXITSTATUS(status);
    }
    EXPECT_EQ(result, Result_NothingFailed) << "at allocation " << allocation - 1;
    EXPECT_GT(allocation, 1);
}

} // namespace
} // namespace lumvara
