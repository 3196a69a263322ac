#include "productconfig/product_config.h"

#include "platform/module.h"
#include "platform/path.h"
#include "productconfig/config_values.h"
#include "productconfig/lasting.h"
#include "productconfig/user_folders.h"

namespace lumvara {

bool getSupportBool(std::u16string_view name) {
    return getProductBool(std::u16string(u"Support/").append(name));
}

std::u16string getUserDataRoot() {
    // A relative folder, as an unknown variable in a registry text leaves, would follow the host's working folder.
    const std::u16string folder = getAppDataFolder();
    return platform::isAbsolutePath(folder) ? platform::joinPath(folder, u"Velbrisa") : std::u16string();
}

bool isLeakDetectorLoaded() {
    static constinit Lasting<bool> loaded;
    return loaded.get([] { return static_cast<bool>(platform::Module::findLoaded(u"vld_x86.dll")); });
}

} // namespace lumvara
