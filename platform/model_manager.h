// The contract between lumvara and the model-manager component of a host installation. It needs only the standard
// library, so that a component can include it.
//
// The component is a shared object named "rorizovuruvaraz.dll" in the folder of liblumvara.so. It exports
//
//     extern "C" std::int32_t TavGetKitClassObject(const lumvara::ClassId* classId, void** object);
//
// which, for `kModelManagerClassId`, stores a `RORIzovuRuvaraz*` that carries one reference for the caller.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace lumvara {

/// A 16-byte class identifier.
struct ClassId {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

/// {21790D86-6ECA-482C-8AA5-DECA3B4C8F68}
inline constexpr ClassId kModelManagerClassId{
    0x21790D86, 0x6ECA, 0x482C, {0x8A, 0xA5, 0xDE, 0xCA, 0x3B, 0x4C, 0x8F, 0x68}};

/// A zero-terminated UTF-16 text in a block from `malloc`, so that one module can make it and another free it.
using KitString = char16_t*;

/// A list of texts that owns them.
struct KitStringArray {
    std::uint32_t dimensions; ///< Only a one-dimensional array is read.
    std::uint32_t count;
    KitString* items;
};

/// Null when memory is exhausted.
inline KitString makeKitString(std::u16string_view text) {
    auto* copy = static_cast<KitString>(std::calloc(text.size() + 1, sizeof(char16_t)));
    if (copy)
        text.copy(copy, text.size());
    return copy;
}

inline void freeKitString(KitString text) {
    std::free(text);
}

/// A one-dimensional array of `count` null texts; null when memory is exhausted.
inline KitStringArray* makeKitStringArray(std::uint32_t count) {
    auto* array = static_cast<KitStringArray*>(std::calloc(1, sizeof(KitStringArray) + count * sizeof(KitString)));
    if (array)
        *array = {1, count, reinterpret_cast<KitString*>(array + 1)};
    return array;
}

inline void freeKitStringArray(KitStringArray* array) {
    for (std::uint32_t i = 0; array && i < array->count; ++i)
        freeKitString(array->items[i]);
    std::free(array);
}

/// The component's reference-counted object. The order of the operations is the binary interface.
class RORIzovuRuvaraz {
public:
    virtual std::int32_t queryInterface(const ClassId* interfaceId, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

    /// Gives the model folders and the graph file of an application. Whatever is stored through the two pointers
    /// belongs to the caller, also when the answer is false.
    virtual bool queryModelPath(const char* appName, KitStringArray** modelDirs, KitString* configPath) = 0;

protected:
    ~RORIzovuRuvaraz() = default;
};

using GetKitClassObject = std::int32_t(const ClassId* classId, void** object);

} // namespace lumvara
