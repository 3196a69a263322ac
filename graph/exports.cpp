#include "graph/graph.h"
#include "platform/thread.h"

#include <lumvara/lumvara.h>

#include <algorithm>

namespace lumvara {
namespace {

int refuse(const char* message, const FunctionName& function = {}) {
    logLine(LogLevel_Error, message, function);
    return StatusCode_Failed;
}

/// The host gets the graph only when it is whole.
template <class... Source>
int makeGraph(GraphInterface** graph, Source... source) {
    auto made = std::make_unique<Graph>();
    const int status = made->init(source...);
    if (status == StatusCode_Ok)
        *graph = made.release();
    return status;
}

} // namespace

// Each export and graph operation holds off the host's cancellation of its thread: the library allocates, waits, reads
// and writes in many places, and being cancelled at one would unwind it halfway, or leave a lock taken.
LUMVARA_UNWOUND_ANYWHERE int createGraph(const char* appName, GraphInterface** graph) {
    return platform::withCancellationHeld([&]() noexcept -> int {
        try {
            if (!appName)
                return refuse("app name is NULL!");
            if (!graph)
                return refuse("graph is NULL!");
            if (*graph)
                return StatusCode_Ok;
            return makeGraph(graph, appName);
        } catch (...) {
            return reportCurrentException(nullptr);
        }
    });
}

LUMVARA_UNWOUND_ANYWHERE int createGraphByPath(const char16_t** modelDirs, int dirCount, const char16_t* configPath,
                                               GraphInterface** graph) {
    return platform::withCancellationHeld([&]() noexcept -> int {
        try {
            if (!modelDirs || dirCount < 1 || !configPath || std::count(modelDirs, modelDirs + dirCount, nullptr) > 0)
                return refuse("path is NULL!");
            if (!graph)
                return refuse("graph is NULL!");
            return makeGraph(graph, modelDirs, dirCount, configPath);
        } catch (...) {
            return reportCurrentException(nullptr);
        }
    });
}

LUMVARA_UNWOUND_ANYWHERE int destroyGraph(GraphInterface** graph) {
    return platform::withCancellationHeld([&]() noexcept -> int {
        if (!graph)
            return refuse("graph is NULL!");
        delete *graph;
        *graph = nullptr;
        return StatusCode_Ok;
    });
}

} // namespace lumvara
