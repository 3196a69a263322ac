#include "productconfig/secrets.h"

#include "platform/module.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/unicode.h"
#include "productconfig/lasting.h"

#include <algorithm>
#include <charconv>

namespace lumvara {
namespace {

constexpr std::size_t kPasswordLength = 15;

using Password = std::array<char, kPasswordLength + 1>;

struct Secrets {
    std::optional<AesKey> configKey;
    std::optional<AesKey> logKey;
    std::optional<Password> archivePassword;
};

std::optional<AesKey> parseKey(std::string_view digits) {
    AesKey key{};
    if (digits.size() != 2 * key.size())
        return std::nullopt;
    const char* pair = digits.data();
    for (std::uint8_t& byte : key) {
        if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2)
            return std::nullopt;
        pair += 2;
    }
    return key;
}

std::optional<Password> parsePassword(std::string_view text) {
    // Zip programs disagree on the encoding of any other character.
    const auto isPrintableAscii = [](char c) { return c >= ' ' && c <= '~'; };
    if (text.size() != kPasswordLength || !std::ranges::all_of(text, isPrintableAscii))
        return std::nullopt;
    Password password{};
    text.copy(password.data(), kPasswordLength);
    return password;
}

Secrets readSecrets() {
    const std::u16string folder = platform::libraryFolder();
    if (folder.empty())
        return {};
    const platform::Profile file(platform::joinPath(folder, u"lumvara.ini"));
    const auto setting = [&](std::u16string_view name) { return utf16ToUtf8(file.text(u"secrets", name)); };
    return {parseKey(setting(u"configKey")), parseKey(setting(u"logKey")), parsePassword(setting(u"archivePassword"))};
}

const Secrets& secrets() {
    static constinit Lasting<Secrets> kept;
    return kept.get(readSecrets);
}

} // namespace

std::optional<AesKey> buildConfigKey() {
    return secrets().configKey;
}

std::optional<AesKey> logKey() {
    return secrets().logKey;
}

std::optional<std::string_view> archivePassword() {
    const auto& password = secrets().archivePassword;
    if (!password)
        return std::nullopt;
    return password->data();
}

} // namespace lumvara
