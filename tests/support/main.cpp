#include <gmock/gmock.h>

#include <cstdlib>

// Tests ask for more memory than there is, and expect to be told so.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" [[gnu::visibility("default")]] const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

// OpenCV, its thread pool and the inference runtime are not instrumented. The thread sanitizer sees them allocate, for
// instance an object on first use, but not how they then hand it to other threads.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_suppressions() {
    return "called_from_lib:libtbb.so\n"
           "race:libopencv_core.so\n"
           "race:libopencv_imgproc.so\n"
           "race:libtensorflowlite_c.so\n";
}

int main(int argc, char** argv) {
    // Keeps the library away from the real user's files. A test that needs such files makes its own.
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    setenv("XDG_DATA_HOME", "/nonexistent", 1);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
