// lumvara runs a machine-learning pipeline, a "graph", that a JSON file describes.
//
//     const char16_t* folders[] = {u"/opt/app/models"};
//     lumvara::GraphInterface* graph = nullptr;
//     if (createGraphByPath(folders, 1, u"/opt/app/classify.json", &graph) != lumvara::StatusCode_Ok)
//         return;
//
//     lumvara::GraphInput image{.pData = pixels, .height = 480, .width = 640, .channel = 3};
//     int length = 0;
//     if (graph->setInput("image", &image) == lumvara::StatusCode_Ok && graph->run() == lumvara::StatusCode_Ok
//         && graph->getOutputLength("scores", &length) == lumvara::StatusCode_Ok) {
//         std::vector<float> scores(length);
//         graph->getFloatArrayOutput("scores", scores.data());
//     }
//     destroyGraph(&graph);
//
// Pointers: none that the host passes is kept beyond the call, and every result is copied into the host's memory.
// Threads:  a graph works on the calling thread and serves one thread at a time. Distinct graphs are independent.
// Errors:   every call answers a `StatusCode`. No exception leaves the library.
// Text:     names and messages are UTF-8; paths and text values are UTF-16. Both end with a zero.
#pragma once

#include <cstdint>

#define LUMVARA_API __attribute__((visibility("default")))

namespace lumvara {

enum StatusCode : int {
    StatusCode_Ok = 0,
    StatusCode_InitFailed = 1,          ///< The graph could not be created, whatever the step.
    StatusCode_ResourceQueryFailed = 2, ///< Reaches the host as `StatusCode_InitFailed`.
    StatusCode_CreateNodeFailed = 3,    ///< Reaches the host as `StatusCode_InitFailed`.
    StatusCode_OutOfMemory = 4,
    StatusCode_InvalidInput = 5,       ///< A bad input, or a node's settings do not suit its input.
    StatusCode_ExecutorInitFailed = 6, ///< Reaches the host as `StatusCode_InitFailed`.
    StatusCode_IndexOutOfRange = 7,
    StatusCode_Failed = 8, ///< Every other failure.
};

/// What `GraphInput::pData` points at.
enum MajonType : std::int32_t {
    MajonType_Image = 0, ///< `batch` images of `height` rows of `width` pixels of `channel` bytes
    MajonType_WChar = 1, ///< `length` UTF-16 units
    MajonType_Int = 2,   ///< `length` 32-bit integers
};

/// One input of a graph. The fields and their order are part of the binary interface.
struct GraphInput {
    std::int32_t majonType = MajonType_Image;
    std::int32_t imageFormat = 1; ///< Carried along with an image; the library gives it no meaning.
    std::int32_t textFormat = 0;  ///< Carried along with a text; the library gives it no meaning.
    const void* pData = nullptr;
    std::int32_t length = 0;
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::int32_t channel = 0;
    std::int32_t batch = 1;
    std::int32_t stride = 0; ///< Bytes from one row to the next, the last row included; 0 means width x channel.
};

/// A graph. The order of the operations is the binary interface.
///
/// A reader cannot know the size of the buffer it is given: ask `getOutputLength` or `getOutputByteSize` first. Unless
/// said otherwise, a null pointer, an absent name or a value of another kind gives `StatusCode_Failed` and changes
/// nothing.
class GraphInterface {
public:
    virtual ~GraphInterface() = default;

    /// Copies the host's data into the graph under `name`, replacing an older input, and clears the error message.
    /// An input that is refused for what it describes, or for want of memory, still drops the older one of its name,
    /// so that no run mistakes the older one for it. Only a null name, input or data pointer leaves the older one.
    virtual int setInput(const char* name, const GraphInput* input) = 0;

    /// Frees the graph's copy of an input now. An absent name is no failure.
    virtual int releaseInput(const char* name) = 0;

    /// Runs the nodes in their order, and stops with the status of the first that fails. A failed run leaves behind
    /// what the nodes before it stored, beside what earlier runs left unread: trust the outputs only after a run that
    /// gave `StatusCode_Ok`.
    virtual int run() = 0;

    /// The shape of an image, each number at least 1.
    virtual int getOutputShape(const char* name, int* height, int* width, int* channel, int* batch) = 0;

    /// The number of elements that the reader of a text (its zero included), float array or integer array writes.
    virtual int getOutputLength(const char* name, int* length) = 0;

    /// Copies an image, rows packed, and removes it.
    virtual int getImageOutput(const char* name, void* buffer) = 0;

    /// Copies a text with its terminating zero, and removes it.
    virtual int getWStringOutput(const char* name, char16_t* buffer) = 0;

    /// Copies a float vector and removes it, or copies a float table and keeps it: the number of rows, then each row
    /// as its length and its values. Any other name writes nothing and gives `StatusCode_Ok`.
    virtual int getFloatArrayOutput(const char* name, float* buffer) = 0;

    /// Copies a three-level integer array (boxes of points of coordinates) and keeps it: every list is written as its
    /// length and then its elements. Any other name, or a null buffer, writes nothing and gives `StatusCode_Ok`.
    virtual int getIntArrayOutput(const char* name, int* buffer) = 0;

    /// These three copy one value and remove it.
    virtual int getIntOutput(const char* name, int* value) = 0;
    virtual int getFloatOutput(const char* name, float* value) = 0;
    virtual int getBoolOutput(const char* name, bool* value) = 0;

    /// A buffer size that is enough for `getOutput`.
    virtual int getOutputByteSize(const char* name, int* bytes) = 0;

    /// Reads a value of any of the kinds above, as its own reader does. The buffer is aligned as the value's elements
    /// need: 4 bytes for integers and floats, 2 for a text.
    virtual int getOutput(const char* name, void* buffer) = 0;

    /// Lists the stored names that were never inputs, in ascending order. The two calls below index this list until
    /// the next count, and give `StatusCode_IndexOutOfRange` outside it.
    virtual int getOutputCount(int* count) = 0;
    virtual int getOutputNameLength(int index, int* length) = 0; ///< The zero is counted.
    virtual int getOutputName(int index, char* buffer) = 0;

    /// The message of the first failure since the last `setInput`. Its length counts the zero and is at most 512.
    /// Without a message the length is 0 and nothing is written.
    virtual int getErrorMsgLength(int* length) = 0;
    virtual int getErrorMsg(char* buffer) = 0;

    /// These two do nothing and succeed.
    virtual int reserved1(void*, void*) = 0;
    virtual int reserved2(void*, void*) = 0;
};

extern "C" {

/// Creates the graph of an application, whose files the installation's model-manager component names. Does nothing,
/// and succeeds, when `*graph` is not null. On failure `*graph` stays null.
LUMVARA_API int createGraph(const char* appName, GraphInterface** graph);

/// Creates the graph that the file `configPath` describes. Nodes find their files by name in the `dirCount` folders,
/// of which the first that has a name wins. `*graph` is overwritten on success and untouched on failure.
LUMVARA_API int createGraphByPath(const char16_t** modelDirs, int dirCount, const char16_t* configPath,
                                  GraphInterface** graph);

/// Destroys `*graph`, unless it is null, with everything that it holds, and sets it to null.
LUMVARA_API int destroyGraph(GraphInterface** graph);

} // extern "C"

} // namespace lumvara
