#include "platform/environment.h"

#include "platform/path.h"
#include "platform/unicode.h"

#include <cstdlib>
#include <optional>

namespace lumvara::platform {
namespace {

std::optional<std::u16string> variable(std::u16string_view name) {
    if (const char* value = ::secure_getenv(utf16ToUtf8(name).c_str()))
        return utf8ToUtf16(value);
    return std::nullopt;
}

/// A relative path would follow the host's working folder, so it counts as none.
std::u16string baseFolder(std::u16string_view variableName, std::u16string_view underHome) {
    if (const auto folder = variable(variableName); folder && isAbsolutePath(*folder))
        return *folder;
    const auto home = variable(u"HOME");
    return home && isAbsolutePath(*home) ? joinPath(*home, underHome) : std::u16string();
}

} // namespace

std::u16string applicationDataFolder() {
    return baseFolder(u"XDG_DATA_HOME", u".local/share");
}

std::u16string settingsFolder() {
    return baseFolder(u"XDG_CONFIG_HOME", u".config");
}

std::u16string expandEnvironment(std::u16string_view text) {
    std::u16string result;
    for (std::size_t open = text.find(u'%'); open != std::u16string_view::npos; open = text.find(u'%')) {
        const std::size_t close = text.find(u'%', open + 1);
        if (close == std::u16string_view::npos)
            break;
        const std::u16string_view name = text.substr(open + 1, close - open - 1);
        auto value = variable(name);
        if (!value && name == u"USERPROFILE")
            value = variable(u"HOME");

        // After an unknown name, its closing sign may open the next one.
        result += text.substr(0, value ? open : close);
        result += value.value_or(u"");
        text.remove_prefix(value ? close + 1 : close);
    }
    return result.append(text);
}

} // namespace lumvara::platform
