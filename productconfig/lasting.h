#pragma once

#include "platform/once_flag.h"

#include <type_traits>

namespace lumvara {

/// An answer that is found once and holds for the life of the process, for a `constinit` static.
///
/// The log call asks for such answers from any thread at any time, even while the process exits. So they own no heap
/// memory: there is nothing to destroy too early, and nothing to leak at unload. Nor is a lock held while an answer is
/// sought. Threads that arrive together each seek it and the first to finish decides, so neither an exception nor a
/// fork can leave anyone waiting.
template <class T>
class Lasting {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    /// Null while there is no answer.
    const T* find() const noexcept { return m_flag.isSet() ? &m_value : nullptr; }

    /// Gives the answer that holds, which is `value` only if there was none.
    template <class Value>
    const T& keep(const Value& value) noexcept {
        m_flag.set([&] { m_value = value; });
        return m_value;
    }

    template <class Seek>
    const T& get(Seek seek) {
        return m_flag.isSet() ? m_value : keep(seek());
    }

private:
    platform::OnceFlag m_flag;
    T m_value{};
};

} // namespace lumvara
