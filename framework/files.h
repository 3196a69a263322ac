#pragma once

#include "framework/buffer.h"

#include <span>
#include <string_view>

namespace lumvara {

/// Replaces `buffer` by the bytes of a file. Fails, and leaves it as it was, for a file that cannot be read, is empty
/// or has 4 GiB or more.
bool readWholeFile(std::u16string_view path, Buffer& buffer);

/// Gives the model inside a model file: all of it, or all but the 14 bytes of the optional marker. `model` points into
/// `file`. Fails only for a null buffer.
bool skipModelMarker(const Buffer& file, std::span<const std::uint8_t>& model);

} // namespace lumvara
