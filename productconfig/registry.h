#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvara {

inline constexpr std::u16string_view kCommonKey = uR"(Software\Velbrisa\Suite\6.0\Common)";

/// The longest text that is taken from the registry or the setup file.
inline constexpr std::size_t kMaxSettingLength = 259;

/// Ends the impersonation that `impersonateSessionUser` began, if it began one.
class [[nodiscard]] ImpersonationGuard {
public:
    explicit ImpersonationGuard(bool began) : m_began(began) {}
    ImpersonationGuard(const ImpersonationGuard&) = delete;
    ImpersonationGuard& operator=(const ImpersonationGuard&) = delete;
    ~ImpersonationGuard();

private:
    bool m_began;
};

/// Makes the calling thread act as the user of its session, so that a host which runs under another account sees that
/// user's settings and folders. A thread that already acts as someone else is left alone.
ImpersonationGuard impersonateSessionUser();

/// The registry hive of the session's user; empty when there is none. Once found, it is remembered.
std::u16string getSessionUserHive();

/// A value as it stands, with no variable expanded; nothing when it is absent or too long.
std::optional<std::u16string> readRegStringFrom(std::u16string_view hive, std::u16string_view subkey,
                                                std::u16string_view value);

/// The user's value unless that is empty or absent, else the machine's. `impersonate` chooses the session's user over
/// the calling thread's.
std::u16string readRegString(std::u16string_view subkey, std::u16string_view value, bool impersonate);

} // namespace lumvara
