#include "productconfig/registry.h"

#include "platform/identity.h"
#include "platform/registry.h"
#include "productconfig/lasting.h"

namespace lumvara {

ImpersonationGuard::~ImpersonationGuard() {
    if (m_began)
        platform::revertToSelf();
}

ImpersonationGuard impersonateSessionUser() {
    if (platform::isImpersonating())
        return ImpersonationGuard(false);
    const auto user = platform::sessionUser();
    if (!user || user == platform::processUser())
        return ImpersonationGuard(false);
    platform::impersonate(*user);
    return ImpersonationGuard(true);
}

std::u16string getSessionUserHive() {
    static constinit LastingPath hive;
    return getOnceFound(hive, [] {
        const auto guard = impersonateSessionUser();
        return platform::userHive();
    });
}

std::optional<std::u16string> readRegStringFrom(std::u16string_view hive, std::u16string_view subkey,
                                                std::u16string_view value) {
    auto text = platform::readRegistryText(hive, subkey, value);
    if (text && text->size() > kMaxSettingLength)
        return std::nullopt;
    return text;
}

std::u16string readRegString(std::u16string_view subkey, std::u16string_view value, bool impersonate) {
    auto text = readRegStringFrom(impersonate ? getSessionUserHive() : platform::userHive(), subkey, value);
    if (!text || text->empty())
        text = readRegStringFrom(platform::machineHive(), subkey, value);
    return text.value_or(u"");
}

} // namespace lumvara
