// Takes the place of platform/identity.cpp, whose answers never vary on this system.
#include "tests/productconfig/identity.h"

#include <cstdlib>

namespace lumvara {

test::Identity test::identity;

namespace {

void actAs(bool sessionUser) {
    test::identity.impersonating = sessionUser;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(variable, sessionUser ? test::identity.sessionUserFolder.c_str() : "/nonexistent", 1);
}

} // namespace

std::optional<platform::UserId> platform::processUser() noexcept {
    return test::identity.processUser;
}

std::optional<platform::UserId> platform::sessionUser() noexcept {
    return test::identity.sessionUser;
}

void platform::impersonate(UserId user) noexcept {
    actAs(user == test::identity.sessionUser);
}

void platform::revertToSelf() noexcept {
    actAs(false);
}

bool platform::isImpersonating() noexcept {
    return test::identity.impersonating;
}

bool platform::hasPackageIdentity() noexcept {
    return test::identity.packaged;
}

} // namespace lumvara
