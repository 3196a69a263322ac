// How a graph is put together. Its inputs, run and outputs are in graph_io.cpp.
#include "framework/node_registry.h"
#include "framework/sequential_executor.h"
#include "graph/config_file.h"
#include "graph/graph.h"
#include "platform/path.h"

namespace lumvara {

Graph::~Graph() {
    for (const std::string& name : m_releaseList)
        freeInputData(name.c_str());
}

int Graph::init(std::string appName) {
    m_appName = std::move(appName);
    if (initModelManager() != StatusCode_Ok)
        return fail(StatusCode_InitFailed, "RORIzovuRuvaraz init failed!");
    if (queryResourcePath() != StatusCode_Ok)
        return fail(StatusCode_InitFailed, "function Config get failed!");
    return loadConfig();
}

int Graph::init(const char16_t** modelDirs, int dirCount, const char16_t* configPath) {
    m_configPath = configPath;
    for (const char16_t* folder : std::span(modelDirs, dirCount))
        addModelFolder(folder);
    return loadConfig();
}

int Graph::initModelManager() {
    constexpr std::u16string_view kComponent = u"rorizovuruvaraz";
    // Without a folder of our own the path stays relative, and is refused, rather than naming the root.
    const std::u16string folder = moduleFolder();
    const std::u16string fileName = makeDllFileName(kComponent);
    const std::u16string path = folder.empty() ? fileName : platform::joinPath(folder, fileName);

    void* object = nullptr;
    if (loadKitClassObject(path, kComponent, &kModelManagerClassId, &object) != 0 || !object)
        return StatusCode_InitFailed;
    m_modelManager.reset(static_cast<RORIzovuRuvaraz*>(object));
    return StatusCode_Ok;
}

int Graph::queryResourcePath() {
    KitStringArray* folders = nullptr;
    KitString configPath = nullptr;
    const bool answered = m_modelManager->queryModelPath(m_appName.c_str(), &folders, &configPath);
    const std::unique_ptr<KitStringArray, decltype(&freeKitStringArray)> ownedFolders(folders, freeKitStringArray);
    const std::unique_ptr<char16_t, decltype(&freeKitString)> ownedPath(configPath, freeKitString);
    if (!answered)
        return fail(StatusCode_ResourceQueryFailed, "LoadModel node query model path failed!");
    if (!folders)
        return fail(StatusCode_ResourceQueryFailed, "modelDirPaths is null!");
    if (!configPath)
        return fail(StatusCode_ResourceQueryFailed, "configPath is null!");

    m_configPath = configPath;
    if (folders->dimensions == 1) {
        for (const char16_t* folder : std::span(folders->items, folders->count)) {
            if (folder)
                addModelFolder(folder);
        }
    }
    return StatusCode_Ok;
}

void Graph::addModelFolder(std::u16string_view folder) {
    // A name that an earlier folder has keeps its path.
    m_resourcePaths.merge(listModelFiles(folder, {u".7z", u".plg"}));
}

int Graph::loadConfig(const FunctionName& caller) {
    if (createNodes() != StatusCode_Ok)
        return fail(StatusCode_InitFailed, "create node failed!", caller);
    if (initExecutor() != StatusCode_Ok)
        return fail(StatusCode_InitFailed, "init executor failed!", caller);
    return StatusCode_Ok;
}

int Graph::createNodes() {
    if (!readConfigFile(m_configPath, m_config))
        return fail(StatusCode_Failed, "configParse::parse is failed!");
    const auto section = m_config.find("node");
    if (section == m_config.end())
        return fail(StatusCode_Failed, "can not find node key from config!");
    if (!section->second.isObject())
        return fail(StatusCode_Failed, "nodes is not object!");

    JsonMap nodeObjects;
    jsonObjectToMap(section->second, nodeObjects);
    for (const auto& [name, object] : nodeObjects) {
        NodeConfig config;
        jsonObjectToMap(object, config);
        std::shared_ptr<Node> node = createNode(config);
        if (!node) {
            reportError(m_errorMsg.get(), "graph create node failed, node name : %s!", name.c_str());
            return StatusCode_CreateNodeFailed;
        }
        node->setName(name);
        node->setErrorMsg(m_errorMsg);
        m_nodes.push_back(std::move(node));
    }
    return StatusCode_Ok;
}

int Graph::initExecutor() {
    const auto section = m_config.find("executor");
    if (section == m_config.end())
        return fail(StatusCode_Failed, "can not find executor key from config!");
    if (!section->second.isObject())
        return fail(StatusCode_Failed, "executor is not object!");

    JsonMap config;
    jsonObjectToMap(section->second, config);
    const auto type = config.find("executorType");
    if (type == config.end())
        return fail(StatusCode_Failed, "can not find executorType key from config!");
    if (!type->second.isString() || type->second.asString().empty())
        return fail(StatusCode_Failed, "excutorType is null!");
    if (type->second.asString() != "sequentialExecutor")
        return fail(StatusCode_Failed, "new executor failed!");

    m_executor = std::make_shared<SequentialExecutor>();
    m_executor->setErrorMsg(m_errorMsg);
    return m_executor->init(m_nodes, config);
}

int Graph::fail(StatusCode status, const char* message, const FunctionName& function) const {
    reportError(m_errorMsg.get(), message, function);
    return status;
}

} // namespace lumvara
