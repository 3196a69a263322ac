#include "graph/model_files.h"

#include "framework/text.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/path.h"

#include <algorithm>

namespace lumvara {

ResourcePaths listModelFiles(std::u16string_view folder, std::initializer_list<std::u16string_view> skippedSuffixes) {
    ResourcePaths files;
    for (const std::u16string& name : platform::listFolder(folder)) {
        if (std::ranges::any_of(skippedSuffixes, [&](auto suffix) { return name.ends_with(suffix); }))
            continue;
        if (std::u16string path = platform::joinPath(folder, name); !platform::folderExists(path))
            files.emplace(wideToUtf8(name), std::move(path));
    }
    return files;
}

std::u16string moduleFolder() {
    return platform::libraryFolder();
}

std::u16string makeDllFileName(std::u16string_view name) {
    return name.empty() ? std::u16string() : std::u16string(name).append(u".dll");
}

std::int32_t loadKitClassObject(std::u16string_view dllPath, std::u16string_view moduleName, const ClassId* classId,
                                void** object) {
    auto component = platform::Module::findLoaded(makeDllFileName(moduleName));
    if (!component)
        component = platform::Module::load(dllPath);
    auto* getClassObject = component.function<GetKitClassObject>("TavGetKitClassObject");
    if (!getClassObject)
        return kKitResultUnexpected;
    std::move(component).keepLoaded();
    getClassObject(classId, object);
    return 0;
}

} // namespace lumvara
