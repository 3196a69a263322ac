#include "platform/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <new>

namespace lumvara::platform {
namespace {

TEST(RunOnOwnStack, GivesTheBodyTheStackAskedForAndNoneOfTheHostsSignalsAndThrowsAgainWhatItThrew) {
    for (const std::size_t bytes : {std::size_t{256} << 10, std::size_t{4} << 20}) {
        const pthread_t host = pthread_self();
        bool elsewhere = false, signalsBlocked = false;
        std::size_t stack = 0;
        ASSERT_TRUE(runOnOwnStack("lumvara-test", bytes, [&] {
            elsewhere = !pthread_equal(pthread_self(), host);
            pthread_attr_t attributes;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            signalsBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        }));
        EXPECT_TRUE(elsewhere);
        EXPECT_GE(stack, bytes);
        EXPECT_TRUE(signalsBlocked);
    }
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0); // the host's own mask is as it was

    EXPECT_THROW(runOnOwnStack("lumvara-test", std::size_t{1} << 20, [] { throw std::bad_alloc(); }), std::bad_alloc);
}

} // namespace
} // namespace lumvara::platform
