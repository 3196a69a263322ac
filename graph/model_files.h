// Where a graph's files are: the listing of model folders, and the client of the model-manager component.
#pragma once

#include "platform/model_manager.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lumvara {

/// Full paths by UTF-8 file name.
using ResourcePaths = std::map<std::string, std::u16string>;

/// The files directly in a folder, but for those with one of the suffixes (case matters). Empty when the folder cannot
/// be listed.
ResourcePaths listModelFiles(std::u16string_view folder, std::initializer_list<std::u16string_view> skippedSuffixes);

/// The folder of this library's file; empty when it cannot be found.
std::u16string moduleFolder();

/// The name with ".dll", which components keep on every platform; empty for an empty name.
std::u16string makeDllFileName(std::u16string_view name);

inline constexpr auto kKitResultUnexpected = static_cast<std::int32_t>(0x8000FFFF);

/// Asks a component for its object of a class. The component is the module `moduleName` if the process has it already,
/// else the file `dllPath`, which must be absolute; it then stays loaded. Gives 0 when the component was asked,
/// whatever it answered, else `kKitResultUnexpected`.
std::int32_t loadKitClassObject(std::u16string_view dllPath, std::u16string_view moduleName, const ClassId* classId,
                                void** object);

struct ReleaseModelManager {
    void operator()(RORIzovuRuvaraz* object) const { object->release(); }
};

/// One reference to the component's object.
using ModelManagerPtr = std::unique_ptr<RORIzovuRuvaraz, ReleaseModelManager>;

} // namespace lumvara
