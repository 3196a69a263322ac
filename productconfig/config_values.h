#pragma once

#include "productconfig/lasting.h"

#include <array>
#include <string>
#include <string_view>

namespace lumvara {

/// The values in the installation's two configuration files. A reseller's "oem.ini" goes before the product's own
/// "product.dat", unless the edition has it switched off.
///
/// All of its state is `Lasting`, so it is safe for any number of threads and is never destroyed.
class VProductConfig {
public:
    /// The one instance of the process.
    static VProductConfig* getInstance(bool impersonate);

    /// The value of a key of the form "section/name"; empty when there is none. The first answer holds for the life of
    /// the process, even an empty one.
    std::u16string getValue(std::u16string_view key);

    /// True for "true" in any case, and for nothing else: "1" is false.
    bool getBool(std::u16string_view key);

private:
    // The library asks for five keys. One that is longer than this, or finds the cache full, is read on every call.
    static constexpr std::size_t kMaxCachedKeys = 32;
    static constexpr std::size_t kMaxCachedKeyLength = 128;
    static constexpr std::size_t kMaxValueLength = 2047;

    struct CacheEntry {
        FixedText<kMaxCachedKeyLength> key;
        FixedText<kMaxValueLength> value;
    };

    struct IniValue {
        std::u16string text;
        bool encrypted = true;
        bool fromOem = false;
    };

    constexpr VProductConfig() = default;

    void create(bool impersonate);
    bool isRestrictedEdition();
    bool checkOemIniTrailer() const;

    std::u16string readValue(std::u16string_view key) const;
    IniValue readIniValue(std::u16string_view section, std::u16string_view name) const;

    LastingPath m_oemIniPath;
    LastingPath m_productDatPath;
    std::array<Lasting<CacheEntry>, kMaxCachedKeys> m_cache; ///< Filled from the front.
    Lasting<bool> m_customConfigDisabled;                    ///< Decided last in `create`, and false until then.
};

bool getProductBool(std::u16string_view key);

} // namespace lumvara
