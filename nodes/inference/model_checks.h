// The runtime verifies only the structure of a model file. These checks cover the damage that it is known to crash on.
#pragma once

#include <cstdint>
#include <span>

namespace lumvara {

/// Whether every convolution and pooling has a known kind of padding, and strides and a window of a plausible size.
bool hasSoundWindows(std::span<const std::uint8_t> model);

/// Whether every tensor is written once and before it is read, and the result of every operator is used. The plain
/// interpreter copes with other wiring, but the XNNPACK delegate does not.
bool isSoundlyWired(std::span<const std::uint8_t> model);

} // namespace lumvara
