#pragma once

#include <cstddef>
#include <functional>

namespace lumvara::test {

/// The stack that musl gives a thread, and that hosts with many threads often choose.
constexpr std::size_t kSmallStackBytes = 128 * 1024;

/// Runs `body` on a thread of its own with a stack of `bytes`, and waits for it. What overflows that stack ends the
/// process: run it with `inOwnProcess`.
void onSmallStack(const std::function<void()>& body, std::size_t bytes = kSmallStackBytes);

} // namespace lumvara::test
