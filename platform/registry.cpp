/*
 * Looks settings up in profile files, with the key as section and the value as entry name.
 */
#include "platform/registry.h"

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/profile.h"

namespace lumvara::platform {

std::u16string userHive() {
    const std::u16string folder = settingsFolder();
    // Joining an empty folder would give "/lumvara/registry.ini", a real path.
    return folder.empty() ? folder : joinPath(folder, u"lumvara/registry.ini");
}

std::u16string machineHive() {
    return u"/etc/lumvara/registry.ini";
}

std::optional<std::u16string> readRegistryText(std::u16string_view hive, std::u16string_view key,
                                               std::u16string_view value) {
    // The file is read anew on each call.
    return Profile(hive).find(key, value);
}

} // namespace lumvara::platform
