// Fails each allocation of the library's own code in turn. The library's objects are linked into this program with
// their calls to malloc and operator new diverted, which leaves those inside its dependencies alone. What leaks is
// reported by the address sanitizer.
#include "tests/whole/samples.h"

#include <gmock/gmock.h>

#include <new>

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
void* __real__Znwm(std::size_t bytes);

void* __wrap_malloc(std::size_t bytes) {
    return failsNow() ? nullptr : __real_malloc(bytes);
}

// operator new(std::size_t)
void* __wrap__Znwm(std::size_t bytes) {
    return failsNow() ? throw std::bad_alloc() : __real__Znwm(bytes);
}
}

namespace lumvara::test {
namespace {

/// A host that allocates nothing itself.
struct Host {
    std::u16string modelFolder;
    std::u16string graphFile;
    std::vector<SampleInput> inputs;
    std::vector<char> output = std::vector<char>(1 << 20);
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
        for (int index = 0; index < count; ++index) {
            char name[64];
            graph->getOutputName(index, name);
            graph->getOutput(name, output.data());
        }
        return status;
    }
};

class Allocation : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(Allocation, EveryFailureGetsAStatusAndTheGraphRecovers) {
    const SampleModels models;
    Host host{models.path().u16string(), GetParam().u16string(), inputsOf(parseSample(contentOf(GetParam())))};
    ASSERT_EQ(host.createRunAndRead(), StatusCode_Ok);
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

            // A model that cannot be read or a result that cannot be collected counts as a plain failure.
            if (failed)
                ASSERT_THAT(status, testing::AnyOf(StatusCode_OutOfMemory, StatusCode_Failed)) << successes;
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
