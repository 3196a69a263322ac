#pragma once

#include <cstddef>

namespace lumvara::platform {

/// Fills a buffer with the system's randomness, which is fit for secrets. It fails rather than waits when the system
/// has none yet, and leaves the host's own generators alone.
[[nodiscard]] bool fillRandom(void* buffer, std::size_t bytes);

} // namespace lumvara::platform
