#include "log/zip/huffman.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <queue>
#include <tuple>

namespace lumvara::zip {
namespace {

struct Subtree {
    std::uint32_t weight;
    int height;
    std::size_t root;

    /// Of equal weights the flatter is joined first, which keeps the longest codeword short.
    bool operator>(const Subtree& other) const {
        return std::tie(weight, height, root) > std::tie(other.weight, other.height, other.root);
    }
};

/// The depth of each symbol in a Huffman tree over those that have a weight; 0 for the others.
std::vector<std::uint8_t> leafDepths(std::span<const std::uint32_t> weights) {
    std::priority_queue<Subtree, std::vector<Subtree>, std::greater<>> forest;
    for (std::size_t symbol = 0; symbol < weights.size(); ++symbol) {
        if (weights[symbol] > 0)
            forest.push({weights[symbol], 0, symbol});
    }
    const auto takeLightest = [&] {
        const Subtree lightest = forest.top();
        forest.pop();
        return lightest;
    };

    // The symbols are the first nodes, and each joint is numbered after its children. So 0 is nobody's parent.
    std::vector<std::size_t> parents(weights.size());
    while (forest.size() > 1) {
        const Subtree left = takeLightest();
        const Subtree right = takeLightest();
        const std::size_t joint = parents.size();
        parents.push_back(0);
        parents[left.root] = parents[right.root] = joint;
        forest.push({left.weight + right.weight, std::max(left.height, right.height) + 1, joint});
    }

    std::vector<std::uint8_t> depths(parents.size());
    for (std::size_t node = parents.size(); node-- > 0;) {
        if (parents[node] != 0)
            depths[node] = depths[parents[node]] + 1;
    }
    depths.resize(weights.size());
    return depths;
}

} // namespace

PrefixCode canonicalCode(std::span<const std::uint8_t> lengths) {
    // Read as binary fractions, the codewords tile [0, 1) from the shortest to the longest.
    constexpr unsigned kWhole = 1U << kLongestCodeword;
    std::array<unsigned, kLongestCodeword + 1> starts{};
    for (const std::uint8_t length : lengths) {
        if (length > 0 && length < kLongestCodeword)
            starts[length + 1] += kWhole >> length;
    }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());

    PrefixCode code(lengths.size());
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const std::uint8_t length = lengths[symbol];
        code[symbol].length = length;
        for (int bit = 0; bit < length; ++bit)
            code[symbol].bits |= (starts[length] >> (kLongestCodeword - 1 - bit) & 1) << bit;
        starts[length] += kWhole >> length;
    }
    return code;
}

PrefixCode huffmanCode(std::span<const std::uint32_t> counts, int maxLength) {
    std::vector<std::uint32_t> weights(counts.begin(), counts.end());
    while (weights.size() - std::count(weights.begin(), weights.end(), 0U) < 2)
        *std::find(weights.begin(), weights.end(), 0U) = 1;

    // A tree grows too deep only under its rarest symbols. Raising those costs next to nothing, and ends at the latest
    // when all weights are equal.
    for (std::uint32_t leastWeight = 2;; leastWeight *= 2) {
        const std::vector<std::uint8_t> depths = leafDepths(weights);
        if (*std::max_element(depths.begin(), depths.end()) <= maxLength)
            return canonicalCode(depths);
        for (std::uint32_t& weight : weights) {
            if (weight > 0)
                weight = std::max(weight, leastWeight);
        }
    }
}

std::size_t codedBits(std::span<const std::uint32_t> counts, const PrefixCode& code) {
    std::size_t bits = 0;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol)
        bits += std::size_t{counts[symbol]} * code[symbol].length;
    return bits;
}

} // namespace lumvara::zip
