#include "tests/support/own_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <lumvara/lumvara.h>

#include <dlfcn.h>

namespace lumvara::test {
namespace {

namespace fs = std::filesystem;

template <class Function>
Function* symbol(const fs::path& module, const char* name) {
    return reinterpret_cast<Function*>(dlsym(dlopen(module.c_str(), RTLD_NOW), name));
}

/// A folder with its own copy of the library, loaded by a relative path from a working folder that then changes.
struct Installation {
    Installation() {
        fs::copy(LIBRARY_FILE, folder / "library.so");
        fs::current_path(folder.path());
        create = symbol<decltype(createGraph)>("./library.so", "createGraph");
        destroy = symbol<decltype(destroyGraph)>("./library.so", "destroyGraph");
        fs::current_path("/");
    }

    std::string addApplication(const fs::path& name) const {
        folder.write(name / "graph.json", R"({
            "node": {"a": {"nodeType": "StartNode"}, "b": {"nodeType": "FinalNode"}},
            "executor": {"executorType": "sequentialExecutor", "sequence": ["a", "b"], "dataStream": {}}})");
        return folder / name;
    }

    const TempFolder folder;
    const fs::path component = folder / "rorizovuruvaraz.dll";
    decltype(createGraph)* create;
    decltype(destroyGraph)* destroy;
    GraphInterface* graph = nullptr;
};

TEST(ModelManager, NamesTheFilesOfAnApplication) {
    inOwnProcess([] {
        Installation suite;
        const std::string app = suite.addApplication("app");
        const fs::path model = suite.folder.write("app/second/model", "");
        EXPECT_EQ(suite.create(app.c_str(), &suite.graph), StatusCode_InitFailed) << "there is no component yet";

        fs::copy(COMPONENT_FILE, suite.component);
        ASSERT_EQ(suite.create(app.c_str(), &suite.graph), StatusCode_Ok);
        EXPECT_EQ(suite.create("another", &suite.graph), StatusCode_Ok) << "the pointer holds a graph already";
        const auto references = symbol<int()>(suite.component, "countReferences");
        EXPECT_EQ(references(), 1);

        char16_t path[4096] = {};
        EXPECT_EQ(suite.graph->run(), StatusCode_Ok);
        EXPECT_EQ(suite.graph->getWStringOutput("model", path), StatusCode_Ok);
        EXPECT_EQ(fs::path(path), model);
        suite.destroy(&suite.graph);
        EXPECT_EQ(references(), 0);
    });
}

TEST(ModelManager, AnIncompleteAnswerFailsAndReleasesTheObject) {
    inOwnProcess([] {
        // The component is not beside the library: the one that the process has loaded already is used.
        Installation suite;
        const TempFolder elsewhere;
        const fs::path component = elsewhere / "rorizovuruvaraz.dll";
        fs::copy(COMPONENT_FILE, component);
        const auto references = symbol<int()>(component, "countReferences");
        ASSERT_EQ(suite.create(suite.addApplication("app").c_str(), &suite.graph), StatusCode_Ok);
        suite.destroy(&suite.graph);

        for (const char* name : {"refused", "no-folders", "no-config"})
            EXPECT_EQ(suite.create(suite.addApplication(name).c_str(), &suite.graph), StatusCode_InitFailed) << name;
        symbol<void()>(component, "withholdObject")();
        EXPECT_EQ(suite.create(suite.addApplication("app").c_str(), &suite.graph), StatusCode_InitFailed);
        EXPECT_EQ(suite.graph, nullptr);
        EXPECT_EQ(references(), 0);
    });
}

} // namespace
} // namespace lumvara::test
