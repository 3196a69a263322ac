#include <gmock/gmock.h>

#include <cstdlib>

// Tests ask for more memory than there is, and expect to be told so.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" [[gnu::visibility("default")]] const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

// OpenCV is not instrumented, so the thread sanitizer cannot see how it synchronises: neither its thread pool, nor the
// object behind `cv::Mat::zeros`, which it makes on first use and which inline code of its header then reads.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_suppressions() {
    return "called_from_lib:libtbb.so\n"
           "race_top:cv::MatExpr::operator cv::Mat\n";
}

int main(int argc, char** argv) {
    // Keeps the library away from the real user's files. A test that needs such files makes its own.
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    setenv("XDG_DATA_HOME", "/nonexistent", 1);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
