// Who the process is. On this system it is the user of its own session, so no thread ever acts as another, and it is
// never packaged. Tests link their own identity.cpp to see what happens where that is not so.
#pragma once

#include <cstdint>
#include <optional>

namespace lumvara::platform {

using UserId = std::uint32_t;

/// The account that the process runs under.
std::optional<UserId> processUser() noexcept;

/// The person at the desktop of the process's session.
std::optional<UserId> sessionUser() noexcept;

/// Makes the calling thread act as `user` until `revertToSelf`. A failure leaves the thread as it was.
void impersonate(UserId user) noexcept;
void revertToSelf() noexcept;
bool isImpersonating() noexcept;

/// Whether the process was started from an application package, which has its own place for data.
bool hasPackageIdentity() noexcept;

} // namespace lumvara::platform
