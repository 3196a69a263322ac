// Fails each allocation of the library's own code in turn, whichever allocation function of C or C++ it calls; the
// graph fuzzer fails only large requests. The library's objects are linked into this program with those calls diverted,
// which leaves the allocations inside its dependencies alone. What leaks is reported by the address sanitizer.
#include "tests/whole/samples.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

namespace {

/// Allocations to go until the one that fails; negative while none is to.
long untilFailure = -1;

/// Whether every later allocation fails too.
bool staysExhausted = false;

bool failed = false;

bool failsNow() {
    if (untilFailure < 0 || untilFailure-- > 0)
        return false;
    untilFailure = staysExhausted ? 0 : -1;
    return failed = true;
}

} // namespace

extern "C" {

void* __real_malloc(std::size_t bytes);
void* __real_calloc(std::size_t count, std::size_t bytes);
void* __real_realloc(void* block, std::size_t bytes);
void* __real__Znwm(std::size_t bytes);
void* __real__Znam(std::size_t bytes);
void* __real__ZnwmSt11align_val_t(std::size_t bytes, std::align_val_t alignment);
void* __real__ZnamSt11align_val_t(std::size_t bytes, std::align_val_t alignment);
void* __real__ZnwmRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t& tag) noexcept;
void* __real__ZnamRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t& tag) noexcept;
void* __real__ZnwmSt11align_val_tRKSt9nothrow_t(std::size_t bytes, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept;
void* __real__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t bytes, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept;

void* __wrap_malloc(std::size_t bytes) {
    return failsNow() ? nullptr : __real_malloc(bytes);
}

void* __wrap_calloc(std::size_t count, std::size_t bytes) {
    return failsNow() ? nullptr : __real_calloc(count, bytes);
}

// A failed reallocation leaves the block as it was.
void* __wrap_realloc(void* block, std::size_t bytes) {
    return failsNow() ? nullptr : __real_realloc(block, bytes);
}

// operator new(std::size_t)
void* __wrap__Znwm(std::size_t bytes) {
    return failsNow() ? throw std::bad_alloc() : __real__Znwm(bytes);
}

// operator new[](std::size_t)
void* __wrap__Znam(std::size_t bytes) {
    return failsNow() ? throw std::bad_alloc() : __real__Znam(bytes);
}

// operator new(std::size_t, std::align_val_t)
void* __wrap__ZnwmSt11align_val_t(std::size_t bytes, std::align_val_t alignment) {
    return failsNow() ? throw std::bad_alloc() : __real__ZnwmSt11align_val_t(bytes, alignment);
}

// operator new[](std::size_t, std::align_val_t)
void* __wrap__ZnamSt11align_val_t(std::size_t bytes, std::align_val_t alignment) {
    return failsNow() ? throw std::bad_alloc() : __real__ZnamSt11align_val_t(bytes, alignment);
}

// operator new(std::size_t, const std::nothrow_t&)
void* __wrap__ZnwmRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t& tag) noexcept {
    return failsNow() ? nullptr : __real__ZnwmRKSt9nothrow_t(bytes, tag);
}

// operator new[](std::size_t, const std::nothrow_t&)
void* __wrap__ZnamRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t& tag) noexcept {
    return failsNow() ? nullptr : __real__ZnamRKSt9nothrow_t(bytes, tag);
}

// operator new(std::size_t, std::align_val_t, const std::nothrow_t&)
void* __wrap__ZnwmSt11align_val_tRKSt9nothrow_t(std::size_t bytes, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept {
    return failsNow() ? nullptr : __real__ZnwmSt11align_val_tRKSt9nothrow_t(bytes, alignment, tag);
}

// operator new[](std::size_t, std::align_val_t, const std::nothrow_t&)
void* __wrap__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t bytes, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept {
    return failsNow() ? nullptr : __real__ZnamSt11align_val_tRKSt9nothrow_t(bytes, alignment, tag);
}
}

namespace lumvara::test {
namespace {

/// A host that allocates nothing itself.
struct Host {
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);

    std::u16string modelFolder;
    std::u16string graphFile;
    std::vector<SampleInput> inputs;
    std::vector<char> output = std::vector<char>(1 << 20);
    std::size_t outputBytes = 0; ///< What the last run left in `output`: each output's name and value.
    GraphInterface* graph = nullptr;

    /// Gives the first status that is not success.
    int createRunAndRead() {
        const char16_t* folders[] = {modelFolder.c_str()};
        int status = graph ? StatusCode_Ok : createGraphByPath(folders, 1, graphFile.c_str(), &graph);
        for (const SampleInput& input : inputs)
            status = status ? status : input.setOn(*graph);
        int count = 0;
        status = status ? status : graph->run();
        status = status ? status : graph->getOutputCount(&count);
        outputBytes = 0;
        for (int index = 0; index < count; ++index) {
            char name[64] = "";
            graph->getOutputName(index, name);
            const std::size_t nameBytes = std::strlen(name) + 1;
            int size = 0;
            if (graph->getOutputByteSize(name, &size) != StatusCode_Ok
                || nameBytes + kAlignment + size > output.size() - outputBytes)
                size = 0;
            // Each value where a host's own buffer would begin, and nothing of an earlier run in between.
            const std::size_t at = (outputBytes + nameBytes + kAlignment - 1) / kAlignment * kAlignment;
            std::memset(&output[outputBytes], 0, at + size - outputBytes);
            std::memcpy(&output[outputBytes], name, nameBytes);
            graph->getOutput(name, &output[at]);
            outputBytes = at + size;
        }
        return status;
    }

    std::span<const char> results() const { return {output.data(), outputBytes}; }
};

class Allocation : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(Allocation, EveryFailureGetsAStatusAndTheGraphRecovers) {
    const SampleModels models;
    Host host{models.path().u16string(), GetParam().u16string(), inputsOf(parseSample(contentOf(GetParam())))};
    ASSERT_EQ(host.createRunAndRead(), StatusCode_Ok);
    const std::vector<char> expected(host.results().begin(), host.results().end());
    const auto gaveTheResults = [&] { return std::ranges::equal(host.results(), expected); };
    destroyGraph(&host.graph);

    for (const bool forGood : {false, true}) {
        staysExhausted = forGood;
        failed = true;
        for (long successes = 0; failed; ++successes) {
            failed = false;
            untilFailure = successes;
            const int status = host.createRunAndRead();
            if (forGood)
                destroyGraph(&host.graph);
            untilFailure = -1;

            // A failure gets a status, or is coped with so well that the results are those of any first run. A model
            // that cannot be read or a result that cannot be collected counts as a plain failure.
            if (failed && status != StatusCode_Ok)
                ASSERT_THAT(status, testing::AnyOf(StatusCode_OutOfMemory, StatusCode_Failed)) << successes;
            else if (failed)
                ASSERT_TRUE(gaveTheResults()) << "allocation " << successes << " failed unseen";
            else
                ASSERT_TRUE(status == StatusCode_Ok && successes > 100);
            if (host.graph) {
                ASSERT_EQ(host.createRunAndRead(), StatusCode_Ok) << "after allocation " << successes << " failed";
            }
            destroyGraph(&host.graph);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, Allocation, testing::ValuesIn(sampleFiles()),
                         [](const auto& sample) { return sample.param.stem().string(); });

} // namespace
} // namespace lumvara::test
