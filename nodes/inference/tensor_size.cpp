/*
 * Folds dimensions into a byte count, checking each product before forming it.
 */
#include "nodes/inference/tensor_size.h"

namespace lumvara {

std::optional<std::size_t> byteCount(std::span<const int> dims, int elemSize) {
    if (elemSize < 0)
        return std::nullopt;
    std::size_t bytes = elemSize;
    for (const int dim : dims) {
        // Zero must not reach the division.
        if (dim < 0 || (dim > 0 && bytes > SIZE_MAX / dim))
            return std::nullopt;
        bytes *= dim;
    }
    // Without dimensions, this is `elemSize` itself.
    return bytes;
}

} // namespace lumvara
