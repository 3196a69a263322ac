/*
 * Runs a test body in a child process through a gtest death test, and carries its result back as
 * an exit code, with the failure texts on standard error.
 */
#include "tests/support/own_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace lumvara::test {
namespace {

constexpr int kExitSkipped = 77;

[[noreturn]] void runAndExit(const std::function<void()>& body) {
    bool failed = false;
    bool skipped = false;
    {
        // The parent shows only what the child writes to standard error.
        testing::TestPartResultArray results;
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
        for (int i = 0; i < results.size(); ++i) {
            std::cerr << results.GetTestPartResult(i);
            failed |= results.GetTestPartResult(i).failed();
            skipped |= results.GetTestPartResult(i).skipped();
        }
    }
    // A failure outranks a skip, so a body that did both counts as failed.
    std::exit(failed ? EXIT_FAILURE : skipped ? kExitSkipped : EXIT_SUCCESS);
}

} // namespace

void inOwnProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool skipped = false;
    // Evaluated in the parent, which is why it can set `skipped` here. The empty pattern below
    // accepts whatever the child printed.
    const auto didNotFail = [&](int status) {
        skipped = testing::ExitedWithCode(kExitSkipped)(status);
        return skipped || testing::ExitedWithCode(EXIT_SUCCESS)(status);
    };
    EXPECT_EXIT(runAndExit(body), didNotFail, "");
    // GTEST_SKIP returns from this function only; the caller's next lines still run.
    if (skipped)
        GTEST_SKIP() << "the test's own process lacks something that it needs";
}

} // namespace lumvara::test
