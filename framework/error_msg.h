#pragma once

#include <cstddef>
#include <string>

namespace lumvara {

/// The error text that a graph shares with its executor and its nodes. The first message wins, so the host reads the
/// cause of a failure and not one of its consequences.
class ErrorMsg {
public:
    static constexpr std::size_t kMaxLength = 511;

    ErrorMsg();

    /// Stores a formatted message, unless one is held already or the new one is empty or longer than `kMaxLength`.
    /// Allocates nothing, so it works when memory is exhausted.
    [[gnu::format(printf, 2, 3)]] bool set(const char* format, ...) noexcept;

    const std::string& get() const { return m_message; }
    void clear() { m_message.clear(); }

private:
    std::string m_message;
};

} // namespace lumvara
