#pragma once

#include <cstdint>
#include <span>

namespace lumvara {

/// Whether, in a TensorFlow Lite model, every tensor is written once and before it is read, and the result of every
/// operator is used. The runtime verifies only the structure of a file. Its plain interpreter copes with other wiring,
/// but the XNNPACK delegate crashes on it.
bool isSoundlyWired(std::span<const std::uint8_t> model);

} // namespace lumvara
