#include "platform/identity.h"

#include <unistd.h>

namespace lumvara::platform {

std::optional<UserId> processUser() noexcept {
    return ::geteuid();
}

std::optional<UserId> sessionUser() noexcept {
    return processUser();
}

void impersonate(UserId /*user*/) noexcept {}

void revertToSelf() noexcept {}

bool isImpersonating() noexcept {
    return false;
}

bool hasPackageIdentity() noexcept {
    return false;
}

} // namespace lumvara::platform
