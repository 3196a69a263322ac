// The format in which a host passes lists of integers: their number, then each list as its length and its values.
#pragma once

#include "framework/var_value.h"

#include <opencv2/core/types.hpp>

#include <span>
#include <vector>

namespace lumvara {

/// Decodes the lists, and ignores any words behind them. A count that the words cannot satisfy gives no list at all.
std::vector<IntVec> parseTwoDimIntArray(std::span<const std::int32_t> words);

/// The lists of exactly two values in a record's integers, as points. None for a record without integers.
std::vector<cv::Point> parsePoints(const InputData& record);

} // namespace lumvara
