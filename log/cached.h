#pragma once

#include <atomic>
#include <memory>

namespace lumvara {

/// A value that is found once and never destroyed, for a `constinit` static. Unlike `Lasting` it takes heap memory, so
/// it is for when logging is on: the library then stays loaded.
///
/// Some values come from the loader, whose lock a thread that logs may hold already. So nothing is locked while a value
/// is sought, and the first thread to finish decides.
template <class T>
class Cached {
public:
    template <class Seek>
    const T& get(Seek seek) {
        const T* first = m_value;
        if (first)
            return *first;
        auto found = std::make_unique<const T>(seek());
        return m_value.compare_exchange_strong(first, found.get()) ? *found.release() : *first;
    }

private:
    std::atomic<const T*> m_value = nullptr;
};

} // namespace lumvara
