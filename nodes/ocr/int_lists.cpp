#include "nodes/ocr/int_lists.h"

namespace lumvara {

std::vector<IntVec> parseTwoDimIntArray(std::span<const std::int32_t> words) {
    if (words.empty())
        return {};
    std::vector<IntVec> lists;
    auto rest = words.subspan(1);
    for (auto listsLeft = static_cast<std::uint32_t>(words.front()); listsLeft > 0; --listsLeft) {
        if (rest.empty() || static_cast<std::uint32_t>(rest.front()) >= rest.size())
            return {};
        const auto values = rest.subspan(1, rest.front());
        lists.emplace_back(values.begin(), values.end());
        rest = rest.subspan(1 + values.size());
    }
    return lists;
}

std::vector<cv::Point> parsePoints(const InputData& record) {
    std::vector<cv::Point> points;
    for (const IntVec& list : parseTwoDimIntArray(record.pDataInt.as<const std::int32_t>())) {
        if (list.size() == 2)
            points.emplace_back(list[0], list[1]);
    }
    return points;
}

} // namespace lumvara
