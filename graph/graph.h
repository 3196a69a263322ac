#pragma once

#include "framework/executor.h"
#include "graph/model_files.h"

#include <lumvara/lumvara.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumvara {

/// What the host holds behind `GraphInterface`, where the operations are described. It is usable only after one of
/// the two `init` forms has succeeded.
class Graph final : public GraphInterface {
public:
    ~Graph() override;

    /// Both give `StatusCode_Ok` or, whichever step failed, `StatusCode_InitFailed`.
    int init(std::string appName);
    int init(const char16_t** modelDirs, int dirCount, const char16_t* configPath);

    int setInput(const char* name, const GraphInput* input) override;
    int releaseInput(const char* name) override;
    int run() override;
    int getOutputShape(const char* name, int* height, int* width, int* channel, int* batch) override;
    int getOutputLength(const char* name, int* length) override;
    int getImageOutput(const char* name, void* buffer) override;
    int getWStringOutput(const char* name, char16_t* buffer) override;
    int getFloatArrayOutput(const char* name, float* buffer) override;
    int getIntArrayOutput(const char* name, int* buffer) override;
    int getIntOutput(const char* name, int* value) override;
    int getFloatOutput(const char* name, float* value) override;
    int getBoolOutput(const char* name, bool* value) override;
    int getOutputByteSize(const char* name, int* bytes) override;
    int getOutput(const char* name, void* buffer) override;
    int getOutputCount(int* count) override;
    int getOutputNameLength(int index, int* length) override;
    int getOutputName(int index, char* buffer) override;
    int getErrorMsgLength(int* length) override;
    int getErrorMsg(char* buffer) override;
    int reserved1(void*, void*) override { return StatusCode_Ok; }
    int reserved2(void*, void*) override { return StatusCode_Ok; }

private:
    int initModelManager();
    int queryResourcePath();
    void addModelFolder(std::u16string_view folder);
    int loadConfig(const FunctionName& caller = {});
    int createNodes();
    int initExecutor();

    /// Runs an operation's `body` as every operation runs: with the host's cancellation of the thread held off, as in
    /// the exports, and with whatever it throws turned into a status and the graph's message.
    template <class Body>
    int guarded(const Body& body);

    /// What `setInput` does, but may throw.
    int storeInput(const char* name, const GraphInput* input);
    void freeInputData(const char* name) { m_dataStream.releaseInputData(name); }
    std::vector<std::string> collectOutputNames() const;

    /// Copies a single number or flag to a buffer of any alignment, and removes it.
    template <class T>
    int popScalar(const char* name, void* buffer);

    int fail(StatusCode status, const char* message, const FunctionName& function = {}) const;

    ModelManagerPtr m_modelManager; ///< First, so that it is released last.
    std::string m_appName;
    std::set<std::string> m_inputNames; ///< Every name ever given to `setInput`.
    std::u16string m_configPath;
    JsonMap m_config;
    ResourcePaths m_resourcePaths;
    std::vector<std::string> m_outputNames; ///< As of the last `getOutputCount`.
    std::vector<std::shared_ptr<Node>> m_nodes;
    std::set<std::string> m_releaseList; ///< The names under which `setInput` has stored a record.
    std::shared_ptr<Executor> m_executor;
    std::shared_ptr<ErrorMsg> m_errorMsg = std::make_shared<ErrorMsg>();
    DataStream m_dataStream;
};

} // namespace lumvara
