#pragma once

#include <functional>

namespace lumvara::test {

/// Runs `body` in a freshly started copy of the test program, for state that lasts as long as a process. Its failures,
/// or its skip, become the test's. The copy repeats the test up to this call, so make files and folders inside `body`.
void inOwnProcess(const std::function<void()>& body);

} // namespace lumvara::test
