/*
 * Runs a function on a new thread whose stack size is set through pthread attributes, which
 * std::thread does not offer.
 */
#include "tests/support/small_stack.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace lumvara::test {

void onSmallStack(const std::function<void()>& body, std::size_t bytes) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread{};
    const auto run = [](void* function) -> void* {
        (*static_cast<const std::function<void()>*>(function))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body));
    // Released before the assertion, which may return early. The join below keeps `body` alive
    // while the thread uses it.
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
}

} // namespace lumvara::test
