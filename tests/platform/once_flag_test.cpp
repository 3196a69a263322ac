#include "platform/once_flag.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>

namespace lumvara::platform {
namespace {

TEST(OnceFlag, AThreadWaitsForTheWriteAndAForkedChildRepeatsIt) {
    OnceFlag flag;
    int value = 0;
    std::latch writing(1);
    std::latch forked(1);
    const std::jthread writer([&] {
        flag.set([&] {
            writing.count_down();
            forked.wait();
            value = 1;
        });
    });
    writing.wait();

    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        flag.set([&] { value = 2; });
        _exit(value);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;

    forked.count_down();
    flag.set([&] { value = 3; });
    EXPECT_EQ(value, 1);
}

} // namespace
} // namespace lumvara::platform
