#include "platform/locked_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace lumvara::platform {
namespace {

using namespace std::chrono_literals;

/// A child forked while a file is being opened for its lock, and which outlives its parent. No call from outside can
/// make a fork land between the open and the record reliably, so the file is opened by a function that waits for one.
TEST(LockedFile, AChildForkedWhileItOpensKeepsNoLockOnceTheParentHasDied) {
    const test::TempFolder folder;
    const std::u16string path = (folder / "locked").u16string();
    int childId[2] = {};
    ASSERT_EQ(pipe(childId), 0);

    const pid_t forker = fork();
    if (forker == 0) {
        alarm(20);
        std::atomic<bool> opened = false;
        std::atomic<bool> forked = false;
        std::atomic<bool> locked = false;
        std::jthread opener([&] {
            const LockedFile file([&] {
                File opening = File::openForWriting(path, WriteMode::OpenOrCreate);
                opened = true;
                for (int waited = 0; waited < 200 && !forked; ++waited)
                    std::this_thread::sleep_for(1ms);
                return opening;
            });
            locked = static_cast<bool>(file);
            // The parent dies with the file locked.
            pause();
        });
        while (!opened)
            std::this_thread::sleep_for(1ms);
        const pid_t child = fork();
        if (child == 0) {
            // From here on the child's fork handlers have run.
            const pid_t self = getpid();
            alarm(20);
            if (write(childId[1], &self, sizeof self) == sizeof self)
                pause();
            _exit(0);
        }
        forked = true;
        while (child > 0 && !locked)
            std::this_thread::sleep_for(1ms);
        _exit(child > 0 ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    close(childId[1]);
    int status = -1;
    waitpid(forker, &status, 0);
    pid_t child = 0;
    const bool heard = read(childId[0], &child, sizeof child) == sizeof child;
    close(childId[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS && heard) << status;
    ASSERT_GT(child, 0);

    EXPECT_TRUE(LockedFile::open(path, WriteMode::OpenExisting)) << "the child holds the lock";
    kill(child, SIGKILL);
}

} // namespace
} // namespace lumvara::platform
