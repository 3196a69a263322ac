#pragma once

#include "platform/once_flag.h"

#include <array>
#include <string>
#include <string_view>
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

/// A text that `Lasting` can hold.
template <std::size_t kCapacity>
class FixedText {
public:
    /// A text that does not fit gives the empty one: a part of it would mean something else.
    FixedText& operator=(std::u16string_view text) noexcept {
        m_length = text.size() <= kCapacity ? text.copy(m_characters.data(), kCapacity) : 0;
        return *this;
    }

    std::u16string_view view() const noexcept { return {m_characters.data(), m_length}; }

private:
    std::size_t m_length = 0;
    std::array<char16_t, kCapacity> m_characters{};
};

/// It has room for any path that the system can open.
using LastingPath = Lasting<FixedText<4096>>;

/// Like `Lasting::get`, but an empty answer is sought again on the next call.
template <class Seek>
std::u16string getOnceFound(LastingPath& path, Seek seek) {
    if (const auto* kept = path.find())
        return std::u16string(kept->view());
    const std::u16string found = seek();
    return found.empty() ? found : std::u16string(path.keep(found).view());
}

} // namespace lumvara
