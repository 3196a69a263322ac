#include "productconfig/config_text.h"

#include "platform/unicode.h"
#include "productconfig/aes.h"
#include "productconfig/base64.h"
#include "productconfig/secrets.h"

#include <algorithm>
#include <vector>

namespace lumvara {
namespace {

constexpr std::string_view kBase64Signs = "+/=";
constexpr std::string_view kStoredSigns = "_-.";

void substitute(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t i = 0; i < from.size(); ++i)
        std::ranges::replace(text, from[i], to[i]);
}

} // namespace

std::string encryptConfigText(std::string_view utf8) {
    const auto key = buildConfigKey();
    if (!key)
        return {};
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::vector<std::uint8_t> cipher(aesEncryptedLength(length));
    if (!aesEncrypt(key->data(), utf8.data(), cipher.data(), length))
        return {};
    std::string text(base64EncodedLength(cipher.size()), '\0');
    base64Encode(cipher.data(), cipher.size(), text.data());
    substitute(text, kBase64Signs, kStoredSigns);
    return text;
}

std::string decryptConfigText(std::string text) {
    const auto key = buildConfigKey();
    if (!key)
        return {};
    substitute(text, kStoredSigns, kBase64Signs);
    std::vector<std::uint8_t> bytes(text.size());
    std::uint32_t length = base64Decode(text.data(), text.size(), bytes.data());
    if (!aesDecrypt(key->data(), bytes.data(), bytes.data(), length, &length))
        return {};
    return {bytes.begin(), std::find(bytes.begin(), bytes.begin() + length, 0)};
}

std::u16string decryptConfigValue(std::u16string_view value, bool stripQuotes) {
    std::u16string text = utf8ToUtf16(decryptConfigText(utf16ToUtf8(value)));
    if (stripQuotes && text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace lumvara
