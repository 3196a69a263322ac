#include "graph/config_file.h"

#include "framework/json_text.h"
#include "platform/file.h"

#include <optional>

namespace lumvara {

bool readConfigFile(std::u16string_view path, JsonMap& out) {
    auto text = platform::readTextFile(path);
    if (!text)
        return false;
    // Stored files may break a line anywhere, even inside a string. The price: a // comment runs to the end of the
    // file.
    std::erase(*text, '\n');

    const std::optional<Json::Value> root = readJsonClassically(*text);
    if (!root)
        return false;
    jsonObjectToMap(*root, out);
    return true;
}

} // namespace lumvara
