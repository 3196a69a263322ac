#pragma once

#include <atomic>

namespace lumvara::platform {

/// Lets one thread make a short write that all others then see. Unlike the guard of a static or `std::once_flag`, it
/// needs no destruction, and a child that is forked in the middle of the write repeats it instead of waiting for ever.
class OnceFlag {
public:
    bool isSet() const noexcept { return m_state.load(std::memory_order_acquire) == kSet; }

    /// Calls `write` unless another call did. Other threads spin meanwhile, so it must neither block nor throw.
    template <class Write>
    void set(Write write) noexcept {
        if (claim()) {
            write();
            m_state.store(kSet, std::memory_order_release);
        }
    }

private:
    static constexpr int kClear = 0;
    static constexpr int kSet = -1;

    bool claim() noexcept;

    /// During the write, the id of the writer's process.
    std::atomic<int> m_state = kClear;
};

} // namespace lumvara::platform
