// What the host does with a finished graph. Every operation goes through `guarded`.
#include "graph/graph.h"
#include "platform/thread.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace lumvara {
namespace {

/// The product of factors that are not negative; nothing when it does not fit the `int` that sizes are reported in, or
/// when a factor is negative after all.
std::optional<int> checkedProduct(std::initializer_list<int> factors) {
    std::int64_t product = 1;
    for (const int factor : factors) {
        if (factor < 0)
            return std::nullopt;
        product *= factor;
        if (product > INT_MAX)
            return std::nullopt;
    }
    // Between 0 and INT_MAX here, so the conversion keeps the value.
    return static_cast<int>(product);
}

/// Why the description of an input cannot be trusted, or null.
const char* findFault(const GraphInput& input) {
    switch (input.majonType) {
    case MajonType_Image:
        if (input.batch < 1 || input.height < 1 || input.width < 1 || input.channel < 1)
            return "input shape is less than 1!";
        if (input.stride != 0 && input.stride < std::int64_t{input.width} * input.channel)
            return "input stride is less than width * channel!";
        return nullptr;
    case MajonType_WChar:
        return input.length < 1 ? "input data length is less than 1!" : nullptr;
    case MajonType_Int:
        return input.length < 0 ? "input data length is less than 0!" : nullptr;
    default:
        return "input majon type is invalid!";
    }
}

std::optional<int> byteCountOf(const GraphInput& input) {
    if (input.majonType == MajonType_WChar)
        return checkedProduct({input.length, sizeof(char16_t)});
    if (input.majonType == MajonType_Int)
        return checkedProduct({input.length, sizeof(std::int32_t)});
    if (input.stride != 0)
        return checkedProduct({input.batch, input.height, input.stride});
    return checkedProduct({input.batch, input.height, input.width, input.channel});
}

InputData makeRecord(const GraphInput& input, Buffer bytes) {
    InputData record;
    if (input.majonType == MajonType_Image) {
        record.batch = input.batch;
        record.channel = input.channel;
        record.height = input.height;
        record.width = input.width;
        record.stride = input.stride;
        record.imageFormat = input.imageFormat;
        record.pData = std::move(bytes);
    } else if (input.majonType == MajonType_WChar) {
        record.length = input.length;
        record.textFormat = input.textFormat;
        record.pDataW = std::move(bytes);
    } else {
        record.length = input.length;
        record.pDataInt = std::move(bytes);
    }
    return record;
}

/// A record's shape as the host is told it.
struct Shape {
    explicit Shape(const InputData& record)
        : height(std::max(record.height, 1)),
          width(std::max(record.width, 1)),
          channel(std::max(record.channel, 1)),
          batch(std::max(record.batch, 1)) {}

    int height, width, channel, batch;
};

/// Copies the rows without their padding. The record of an empty image has fewer bytes than its shape claims.
void copyPixels(const InputData& record, std::uint8_t* out) {
    const Shape shape(record);
    const std::size_t rowBytes = static_cast<std::size_t>(shape.width) * shape.channel;
    const std::size_t rows = static_cast<std::size_t>(shape.height) * shape.batch;
    const std::uint8_t* pixels = record.pData.data();
    if (record.stride == 0) {
        std::copy_n(pixels, std::min(rows * rowBytes, record.pData.size()), out);
        return;
    }
    for (std::size_t row = 0; pixels && row < rows; ++row)
        std::copy_n(pixels + row * record.stride, rowBytes, out + row * rowBytes);
}

/// The number of elements that `flatten` writes.
template <class T>
std::size_t flatLength(const std::vector<T>& list) {
    std::size_t length = 1;
    if constexpr (std::is_arithmetic_v<T>) {
        length += list.size();
    } else {
        for (const T& element : list)
            length += flatLength(element);
    }
    return length;
}

/// Writes nested lists, each as its length and then its elements, and gives the position behind them.
template <class Number, class T>
Number* flatten(const std::vector<T>& list, Number* out) {
    *out++ = static_cast<Number>(list.size());
    if constexpr (std::is_arithmetic_v<T>) {
        out = std::copy(list.begin(), list.end(), out);
    } else {
        for (const T& element : list)
            out = flatten(element, out);
    }
    return out;
}

int storeSize(std::optional<std::size_t> size, int* out) {
    if (!size || *size > INT_MAX)
        return StatusCode_Failed;
    *out = static_cast<int>(*size);
    return StatusCode_Ok;
}

template <class Char>
void copyWithZero(const std::basic_string<Char>& text, Char* out) {
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Char));
}

} // namespace

template <class Body>
LUMVARA_UNWOUND_ANYWHERE int Graph::guarded(const Body& body) {
    return platform::withCancellationHeld([&]() noexcept -> int {
        try {
            return body();
        } catch (...) {
            return reportCurrentException(m_errorMsg.get());
        }
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::setInput(const char* name, const GraphInput* input) {
    return guarded([&]() -> int { return storeInput(name, input); });
}

int Graph::storeInput(const char* name, const GraphInput* input) {
    m_errorMsg->clear();
    if (!name)
        return fail(StatusCode_InvalidInput, "input name is nullptr!");
    if (!input)
        return fail(StatusCode_InvalidInput, "input is nullptr!");
    if (!input->pData)
        return fail(StatusCode_InvalidInput, "input pData is nullptr!");

    // Before the checks, so that the next run cannot take the older input for the one that was rejected.
    freeInputData(name);
    m_inputNames.insert(name);

    if (const char* fault = findFault(*input))
        return fail(StatusCode_InvalidInput, fault);
    const auto byteCount = byteCountOf(*input);
    if (!byteCount)
        return fail(StatusCode_InvalidInput, "input data size is too large!");
    Buffer bytes = Buffer::copyOf(input->pData, *byteCount);
    if (!bytes)
        return fail(StatusCode_OutOfMemory, "Failed to create memory for input data.");

    m_releaseList.insert(name);
    m_dataStream.push(name, makeRecord(*input, std::move(bytes)));
    return StatusCode_Ok;
}

LUMVARA_UNWOUND_ANYWHERE int Graph::releaseInput(const char* name) {
    return guarded([&]() -> int {
        if (!name)
            return StatusCode_Failed;
        freeInputData(name);
        return StatusCode_Ok;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::run() {
    return guarded([&]() -> int {
        for (const auto& [fileName, path] : m_resourcePaths)
            m_dataStream.push(fileName, path);
        return m_executor->run(&m_dataStream);
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutputShape(const char* name, int* height, int* width, int* channel,
                                                   int* batch) {
    return guarded([&]() -> int {
        const InputData* record = name ? m_dataStream.find<InputData>(name) : nullptr;
        if (!record || !height || !width || !channel || !batch)
            return StatusCode_Failed;
        const Shape shape(*record);
        *height = shape.height;
        *width = shape.width;
        *channel = shape.channel;
        *batch = shape.batch;
        return StatusCode_Ok;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutputLength(const char* name, int* length) {
    return guarded([&]() -> int {
        const VarValue* value = name ? m_dataStream.findValue(name) : nullptr;
        if (!value || !length)
            return StatusCode_Failed;
        if (const auto* text = value->getIf<std::u16string>())
            return storeSize(text->size() + 1, length);
        if (const auto* floats = value->getIf<FloatVec>())
            return storeSize(floats->size(), length);
        if (const auto* table = value->getIf<FloatTwoDimVec>())
            return storeSize(flatLength(*table), length);
        if (const auto* boxes = value->getIf<IntThreeDimVec>())
            return storeSize(flatLength(*boxes), length);
        return StatusCode_Failed;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getImageOutput(const char* name, void* buffer) {
    return guarded([&]() -> int {
        InputData record;
        if (!name || !buffer || !m_dataStream.pop(name, record))
            return StatusCode_Failed;
        copyPixels(record, static_cast<std::uint8_t*>(buffer));
        return StatusCode_Ok;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getWStringOutput(const char* name, char16_t* buffer) {
    return guarded([&]() -> int {
        std::u16string text;
        if (!name || !buffer || !m_dataStream.pop(name, text))
            return StatusCode_Failed;
        copyWithZero(text, buffer);
        return StatusCode_Ok;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getFloatArrayOutput(const char* name, float* buffer) {
    return guarded([&]() -> int {
        if (!name || !buffer)
            return StatusCode_Failed;
        if (FloatVec floats; m_dataStream.pop(name, floats))
            std::copy(floats.begin(), floats.end(), buffer);
        else if (const auto* table = m_dataStream.find<FloatTwoDimVec>(name))
            flatten(*table, buffer);
        return StatusCode_Ok;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getIntArrayOutput(const char* name, int* buffer) {
    return guarded([&]() -> int {
        if (!name)
            return StatusCode_Failed;
        if (const auto* boxes = m_dataStream.find<IntThreeDimVec>(name); boxes && buffer)
            flatten(*boxes, buffer);
        return StatusCode_Ok;
    });
}

template <class T>
int Graph::popScalar(const char* name, void* buffer) {
    T value{};
    if (!name || !buffer || !m_dataStream.pop(name, value))
        return StatusCode_Failed;
    std::memcpy(buffer, &value, sizeof value);
    return StatusCode_Ok;
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getIntOutput(const char* name, int* value) {
    return guarded([&]() -> int { return popScalar<int>(name, value); });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getFloatOutput(const char* name, float* value) {
    return guarded([&]() -> int { return popScalar<float>(name, value); });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getBoolOutput(const char* name, bool* value) {
    return guarded([&]() -> int { return popScalar<bool>(name, value); });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutputByteSize(const char* name, int* bytes) {
    return guarded([&]() -> int {
        if (!name || !bytes)
            return StatusCode_Failed;
        const VarType type = m_dataStream.getType(name);
        if (type == VarType_Bool)
            return storeSize(sizeof(bool), bytes);
        if (type == VarType_Int || type == VarType_Float)
            return storeSize(sizeof(float), bytes);
        if (type == VarType_InputData) {
            const Shape shape(*m_dataStream.find<InputData>(name));
            return storeSize(checkedProduct({shape.height, shape.width, shape.channel, shape.batch}), bytes);
        }

        int length = 0;
        if (const int status = getOutputLength(name, &length); status != StatusCode_Ok)
            return status;
        // A text is reported one unit longer than it is written; hosts may count on that.
        const std::size_t elements = length;
        return storeSize(type == VarType_WString ? (elements + 1) * sizeof(char16_t) : elements * sizeof(float), bytes);
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutput(const char* name, void* buffer) {
    return guarded([&]() -> int {
        switch (name ? m_dataStream.getType(name) : VarType_None) {
        case VarType_Bool:
            return popScalar<bool>(name, buffer);
        case VarType_Int:
            return popScalar<int>(name, buffer);
        case VarType_Float:
            return popScalar<float>(name, buffer);
        case VarType_WString:
            return getWStringOutput(name, static_cast<char16_t*>(buffer));
        case VarType_InputData:
            return getImageOutput(name, buffer);
        case VarType_FloatVec:
        case VarType_FloatTwoDimVec:
            return getFloatArrayOutput(name, static_cast<float*>(buffer));
        case VarType_IntThreeDimVec:
            return getIntArrayOutput(name, static_cast<int*>(buffer));
        default:
            return StatusCode_Failed;
        }
    });
}

std::vector<std::string> Graph::collectOutputNames() const {
    std::vector<std::string> names = m_dataStream.getNames();
    std::erase_if(names, [this](const std::string& name) { return m_inputNames.contains(name); });
    return names;
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutputCount(int* count) {
    return guarded([&]() -> int {
        if (!count)
            return StatusCode_Failed;
        m_outputNames = collectOutputNames();
        return storeSize(m_outputNames.size(), count);
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutputNameLength(int index, int* length) {
    return guarded([&]() -> int {
        if (index < 0 || index >= std::ssize(m_outputNames))
            return StatusCode_IndexOutOfRange;
        return length ? storeSize(m_outputNames[index].size() + 1, length) : StatusCode_Failed;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getOutputName(int index, char* buffer) {
    return guarded([&]() -> int {
        if (index < 0 || index >= std::ssize(m_outputNames))
            return StatusCode_IndexOutOfRange;
        if (!buffer)
            return StatusCode_Failed;
        copyWithZero(m_outputNames[index], buffer);
        return StatusCode_Ok;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getErrorMsgLength(int* length) {
    return guarded([&]() -> int {
        const std::string& message = m_errorMsg->get();
        return length ? storeSize(message.empty() ? 0 : message.size() + 1, length) : StatusCode_Failed;
    });
}

LUMVARA_UNWOUND_ANYWHERE int Graph::getErrorMsg(char* buffer) {
    return guarded([&]() -> int {
        if (!buffer)
            return StatusCode_Failed;
        if (!m_errorMsg->get().empty())
            copyWithZero(m_errorMsg->get(), buffer);
        return StatusCode_Ok;
    });
}

} // namespace lumvara
