#include "tests/support/own_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace lumvara::test {
namespace {

[[noreturn]] void runAndExit(const std::function<void()>& body) {
    bool failed = false;
    {
        // The parent shows only what the child writes to standard error.
        testing::TestPartResultArray results;
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
        for (int i = 0; i < results.size(); ++i) {
            std::cerr << results.GetTestPartResult(i);
            failed |= results.GetTestPartResult(i).failed();
        }
    }
    std::exit(failed ? EXIT_FAILURE : EXIT_SUCCESS);
}

} // namespace

void inOwnProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runAndExit(body), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

} // namespace lumvara::test
