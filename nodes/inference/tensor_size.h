#pragma once

#include "framework/var_value.h"

#include <optional>
#include <span>

namespace lumvara {

inline constexpr int kTensorRank = std::tuple_size_v<decltype(VETensor::dims)>;

/// The bytes of an array with these dimensions. Nothing when a factor is negative or the product overflows.
std::optional<std::size_t> byteCount(std::span<const int> dims, int elemSize);

/// The bytes that a tensor's dimensions and element size call for, whatever its data holds.
inline std::optional<std::size_t> byteCount(const VETensor& tensor) {
    return byteCount(tensor.dims, tensor.elemSize);
}

} // namespace lumvara
