#include "nodes/inference/model_checks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace lumvara {
namespace {

/// The slots of the fields that matter here, table by table.
enum Slot {
    Model_Subgraphs = 2,
    Model_Buffers = 4,
    Subgraph_Tensors = 0,
    Subgraph_Inputs = 1,
    Subgraph_Outputs = 2,
    Subgraph_Operators = 3,
    Tensor_Shape = 0,
    Tensor_Buffer = 2,
    Tensor_IsVariable = 5,
    Buffer_Data = 0,
    Operator_Inputs = 1,
    Operator_Outputs = 2,
    Operator_OptionsType = 3,
    Operator_Options = 4,
    Window_Padding = 0,
    Window_StrideWidth = 1,
    Window_StrideHeight = 2,
    Pool_FilterWidth = 3,
    Pool_FilterHeight = 4,
};

/// The options of the operators that slide a window over an image. They all begin with the `Window_` fields.
enum OptionsType : std::uint8_t { OptionsType_Conv = 1, OptionsType_DepthwiseConv = 2, OptionsType_Pool = 5 };

/// Stands for an optional operand that is left out.
constexpr int kNoTensor = -1;

/// A table of a FlatBuffer. An absent field, like anything beyond the bytes, reads as zero or as an empty list.
class Table {
public:
    static Table root(std::span<const std::uint8_t> bytes) { return {bytes, 0}; }

    template <class T>
    T scalar(Slot slot) const {
        const std::size_t at = field(slot);
        return at != 0 ? load<T>(at) : T{};
    }

    std::optional<Table> table(Slot slot) const {
        const std::size_t at = field(slot);
        return at != 0 ? std::optional(Table(m_bytes, at)) : std::nullopt;
    }

    std::size_t length(Slot slot) const { return list(slot).length; }

    std::vector<int> ints(Slot slot) const {
        const auto [first, length] = list(slot);
        std::vector<int> values(length);
        for (std::size_t i = 0; i < length; ++i)
            values[i] = load<std::int32_t>(first + i * sizeof(std::int32_t));
        return values;
    }

    std::vector<Table> tables(Slot slot) const {
        const auto [first, length] = list(slot);
        std::vector<Table> values;
        for (std::size_t i = 0; i < length; ++i)
            values.push_back({m_bytes, first + i * sizeof(Offset)});
        return values;
    }

private:
    using Offset = std::uint32_t;

    struct List {
        std::size_t first = 0;
        std::size_t length = 0;
    };

    /// The table that the offset at `reference` leads to.
    Table(std::span<const std::uint8_t> bytes, std::size_t reference) : m_bytes(bytes), m_start(follow(reference)) {}

    template <class T>
    T load(std::size_t at) const {
        T value{};
        if (at < m_bytes.size() && sizeof value <= m_bytes.size() - at)
            std::memcpy(&value, &m_bytes[at], sizeof value);
        return value;
    }

    std::size_t follow(std::size_t reference) const { return reference + load<Offset>(reference); }

    /// Where a field lies, or 0. A table's index holds its own size, the table's size and then one entry per slot.
    std::size_t field(Slot slot) const {
        const std::size_t index = m_start - load<std::int32_t>(m_start);
        const std::size_t entry = (2 + slot) * sizeof(std::uint16_t);
        const std::size_t distance = entry < load<std::uint16_t>(index) ? load<std::uint16_t>(index + entry) : 0;
        return distance != 0 ? m_start + distance : 0;
    }

    List list(Slot slot) const {
        const std::size_t at = field(slot);
        if (at == 0)
            return {};
        const std::size_t start = follow(at);
        return {start + sizeof(Offset), std::min<std::size_t>(load<Offset>(start), m_bytes.size())};
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_start;
};

/// Follows the tensors of one subgraph through its operators. Each step answers whether it is allowed.
class TensorStates {
public:
    TensorStates(const Table& subgraph, const std::vector<Table>& buffers) {
        for (const Table& tensor : subgraph.tables(Subgraph_Tensors)) {
            const auto buffer = tensor.scalar<std::uint32_t>(Tensor_Buffer);
            const bool constant = buffer < buffers.size() && buffers[buffer].length(Buffer_Data) > 0;
            if (constant || tensor.scalar<std::uint8_t>(Tensor_IsVariable) != 0)
                m_states.push_back(State::Written);
            else if (std::ranges::count(tensor.ints(Tensor_Shape), 0) > 0)
                m_states.push_back(State::Empty);
            else
                m_states.push_back(State::Unwritten);
        }
    }

    bool write(const std::vector<int>& tensors) {
        for (const int tensor : tensors) {
            if (!exists(tensor) || (m_states[tensor] != State::Unwritten && m_states[tensor] != State::Empty))
                return false;
            m_states[tensor] = State::Written;
        }
        return true;
    }

    bool read(const std::vector<int>& tensors) {
        for (const int tensor : tensors) {
            if (tensor == kNoTensor)
                continue;
            if (!exists(tensor) || m_states[tensor] == State::Unwritten)
                return false;
            m_states[tensor] = State::Read;
        }
        return true;
    }

    /// For tensors that were written. An operator may have no results at all, or some that nobody needs.
    bool areUsed(const std::vector<int>& results) const {
        return results.empty() || std::ranges::any_of(results, [&](int t) { return m_states[t] == State::Read; });
    }

private:
    /// In the file, a constant of no elements looks like a result of none. So an empty tensor passes for both.
    enum class State { Unwritten, Empty, Written, Read };

    bool exists(int tensor) const { return tensor >= 0 && tensor < std::ssize(m_states); }

    std::vector<State> m_states;
};

bool isSoundSubgraph(const Table& subgraph, const std::vector<Table>& buffers) {
    TensorStates states(subgraph, buffers);
    const std::vector<Table> operators = subgraph.tables(Subgraph_Operators);
    const auto runs = [&](const Table& op) {
        return states.read(op.ints(Operator_Inputs)) && states.write(op.ints(Operator_Outputs));
    };
    const auto isUsed = [&](const Table& op) { return states.areUsed(op.ints(Operator_Outputs)); };
    return states.write(subgraph.ints(Subgraph_Inputs)) && std::ranges::all_of(operators, runs)
           && states.read(subgraph.ints(Subgraph_Outputs)) && std::ranges::all_of(operators, isUsed);
}

bool hasSoundWindow(const Table& op) {
    const auto type = op.scalar<OptionsType>(Operator_OptionsType);
    if (type != OptionsType_Conv && type != OptionsType_DepthwiseConv && type != OptionsType_Pool)
        return true;
    const std::optional<Table> options = op.table(Operator_Options);
    // The runtime divides by these numbers, and some of its kernels keep them in 16 bits.
    const auto inRange = [&](Slot slot) {
        const auto value = options->scalar<std::int32_t>(slot);
        return value >= 1 && value <= INT16_MAX;
    };
    constexpr std::uint8_t kPaddingKinds = 2;
    return options && options->scalar<std::uint8_t>(Window_Padding) < kPaddingKinds && inRange(Window_StrideWidth)
           && inRange(Window_StrideHeight)
           && (type != OptionsType_Pool || (inRange(Pool_FilterWidth) && inRange(Pool_FilterHeight)));
}

} // namespace

bool hasSoundWindows(std::span<const std::uint8_t> model) {
    return std::ranges::all_of(Table::root(model).tables(Model_Subgraphs), [](const Table& subgraph) {
        return std::ranges::all_of(subgraph.tables(Subgraph_Operators), hasSoundWindow);
    });
}

bool isSoundlyWired(std::span<const std::uint8_t> model) {
    const Table root = Table::root(model);
    const std::vector<Table> buffers = root.tables(Model_Buffers);
    return std::ranges::all_of(root.tables(Model_Subgraphs),
                               [&](const Table& subgraph) { return isSoundSubgraph(subgraph, buffers); });
}

} // namespace lumvara
