#include "productconfig/config_values.h"

#include "platform/file.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "productconfig/config_text.h"
#include "productconfig/installation.h"
#include "productconfig/registry.h"

#include <algorithm>
#include <charconv>
#include <span>

namespace lumvara {
namespace {

/// The sections of "oem.ini" whose names and values are not encrypted.
std::span<const std::u16string_view> getPlainSections() {
    static constexpr std::u16string_view kSections[] = {u"feature"};
    return kSections;
}

std::u16string lowerCased(std::u16string_view text) {
    std::u16string lower(text);
    std::ranges::transform(lower, lower.begin(), asciiLower<char16_t>);
    return lower;
}

std::u16string encryptedName(std::u16string_view name) {
    return utf8ToUtf16(encryptConfigText(utf16ToUtf8(name)));
}

/// The integer that a text begins with, after blanks and a sign; 0 when there is none or it does not fit.
int leadingInteger(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
    if (text.starts_with('+'))
        text.remove_prefix(1);
    int number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

/// The opt-out names one build or version, so it lapses with the next update.
bool hasUserOptedOut() {
    const auto text = readRegStringFrom(platform::userHive(), kCommonKey, u"disablecustomconfigure");
    return text && (*text == readSetupBuildId() || *text == getSetupVersion());
}

} // namespace

VProductConfig* VProductConfig::getInstance(bool impersonate) {
    static constinit VProductConfig instance;
    if (!instance.m_customConfigDisabled.find())
        instance.create(impersonate);
    return &instance;
}

void VProductConfig::create(bool impersonate) {
    const std::u16string root = getInstallRoot(impersonate);
    m_oemIniPath.keep(installedFile(root, u"cfgs/oem.ini"));
    m_productDatPath.keep(installedFile(root, u"cfgs/product.dat"));

    // The edition is read while "oem.ini" is still in use, and those answers stay even if it is then switched off.
    m_customConfigDisabled.keep(isRestrictedEdition() && (hasUserOptedOut() || !checkOemIniTrailer()));
}

/// Only in this edition can "oem.ini" be switched off.
bool VProductConfig::isRestrictedEdition() {
    return leadingInteger(utf16ToUtf8(getValue(u"Product/VersionID"))) == 1 && !getBool(u"Support/OMNPlusVersion")
           && !getBool(u"Support/EducationVersion");
}

/// False for a file that does not end in ';' and 512 upper-case hexadecimal digits. Existing files rely on the digits
/// not being interpreted. A missing file passes: there is nothing in it to find.
bool VProductConfig::checkOemIniTrailer() const {
    constexpr std::size_t kDigits = 512;
    const auto content = platform::readFile(m_oemIniPath.find()->view());
    if (!content)
        return true;
    if (content->size() <= kDigits)
        return false;
    const std::size_t digits = content->size() - kDigits;
    return (*content)[digits - 1] == ';' && content->find_first_not_of("0123456789ABCDEF", digits) == std::string::npos;
}

std::u16string VProductConfig::getValue(std::u16string_view key) {
    for (const auto& slot : m_cache) {
        if (const CacheEntry* entry = slot.find(); entry && entry->key.view() == key)
            return std::u16string(entry->value.view());
    }

    std::u16string value = readValue(key);
    if (key.size() > kMaxCachedKeyLength)
        return value;
    CacheEntry fresh;
    fresh.key = key;
    fresh.value = value;
    for (auto& slot : m_cache) {
        // Another thread may have taken the slot meanwhile, for this key or for another.
        if (const CacheEntry& entry = slot.keep(fresh); entry.key.view() == key)
            return std::u16string(entry.value.view());
    }
    return value;
}

bool VProductConfig::getBool(std::u16string_view key) {
    return lowerCased(getValue(key)) == u"true";
}

std::u16string VProductConfig::readValue(std::u16string_view key) const {
    const std::size_t slash = key.find(u'/');
    if (slash == std::u16string_view::npos)
        return {};
    const IniValue stored = readIniValue(key.substr(0, slash), key.substr(slash + 1));
    const std::u16string_view text = std::u16string_view(stored.text).substr(0, kMaxValueLength);
    return stored.encrypted ? decryptConfigValue(text, stored.fromOem) : std::u16string(text);
}

VProductConfig::IniValue VProductConfig::readIniValue(std::u16string_view section, std::u16string_view name) const {
    const std::u16string storedName = encryptedName(name);
    if (const bool* disabled = m_customConfigDisabled.find(); !disabled || !*disabled) {
        const platform::Profile oem(m_oemIniPath.find()->view());
        if (std::ranges::count(getPlainSections(), section) != 0)
            return {.text = oem.text(section, name), .encrypted = false};
        std::u16string text = oem.text(section, encryptedName(lowerCased(name)));
        if (text.empty())
            text = oem.text(section, storedName);
        if (!text.empty())
            return {.text = std::move(text), .fromOem = true};
    }
    return {.text = platform::Profile(m_productDatPath.find()->view()).text(section, storedName)};
}

bool getProductBool(std::u16string_view key) {
    return VProductConfig::getInstance(true)->getBool(key);
}

} // namespace lumvara
