// The process that both fuzzers run in.
#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <new>

extern "C" [[gnu::visibility("default")]] int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    setenv("XDG_DATA_HOME", "/nonexistent", 1);
    cv::setNumThreads(0);
    return 0;
}

// A graph may ask for any amount of memory. Here a large request fails as it would on a small machine, so that the
// fuzzers stay quick and reach the code that handles the failure. The allocation test fails smaller ones, each in turn.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=24";
}

// The inference runtime loses a few bytes of its own when such a request fails inside it.
extern "C" [[gnu::visibility("default")]] const char* __lsan_default_suppressions() {
    return "leak:libtensorflowlite_c.so\n";
}

// The sanitizer's own operator new ends the process instead of throwing.
void* operator new(std::size_t bytes) {
    void* block = std::malloc(bytes);
    return block ? block : throw std::bad_alloc();
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes);
}

void* operator new[](std::size_t bytes) {
    return operator new(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
