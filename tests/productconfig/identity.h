#pragma once

#include "platform/identity.h"

#include <string>

namespace lumvara::test {

/// What platform/identity.h answers in this program.
struct Identity {
    std::optional<platform::UserId> processUser = 1;
    std::optional<platform::UserId> sessionUser = 1;
    bool impersonating = false;
    bool packaged = false;

    /// While the session's user is impersonated, this is the folder for settings and data.
    std::string sessionUserFolder = "/nonexistent";
};

extern Identity identity;

} // namespace lumvara::test
