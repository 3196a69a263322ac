#pragma once

#include "framework/var_value.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace lumvara {

/// Values by name: the only place where nodes meet. For an absent name, or a value of another kind, a reader answers
/// false or null, logs nothing and changes nothing. Like the graph that holds it, a stream serves one thread at a time.
class DataStream {
public:
    /// Stores a value, replacing an older one of that name.
    void push(const std::string& name, VarValue value);

    /// Stores a value under each of the names; the last one gets it without a copy.
    void pushEach(std::span<const std::string> names, VarValue value);

    /// An absent name is ignored.
    void erase(std::string_view name);

    /// `VarType_None` for an absent name.
    VarType getType(std::string_view name) const;

    /// In ascending order.
    std::vector<std::string> getNames() const;

    /// The stored value itself, valid until its entry is replaced or removed.
    const VarValue* findValue(std::string_view name) const;

    template <Storable T>
    const T* find(std::string_view name) const {
        const VarValue* value = findValue(name);
        return value ? value->getIf<T>() : nullptr;
    }
    template <Storable T>
    T* find(std::string_view name) {
        return const_cast<T*>(std::as_const(*this).find<T>(name));
    }

    /// Copies a value and leaves it stored.
    template <Storable T>
    bool get(std::string_view name, T& out) const {
        const VarValue* value = findValue(name);
        return value && value->get(out);
    }

    /// Moves a value out and removes its entry.
    template <Storable T>
    bool pop(std::string_view name, T& out) {
        const auto entry = m_data.find(name);
        T* value = entry == m_data.end() ? nullptr : entry->second.getIf<T>();
        if (!value)
            return false;
        out = std::move(*value);
        m_data.erase(entry);
        return true;
    }

    bool getMat(std::string_view name, cv::Mat& out) const { return get(name, out); }
    bool getInputData(std::string_view name, InputData& out) const { return get(name, out); }
    bool getWString(std::string_view name, std::u16string& out) const { return get(name, out); }
    bool getFloatVec(std::string_view name, FloatVec& out) const { return get(name, out); }
    bool getFloatTwoDimVec(std::string_view name, FloatTwoDimVec& out) const { return get(name, out); }
    bool getIntThreeDimVec(std::string_view name, IntThreeDimVec& out) const { return get(name, out); }

    bool popMat(std::string_view name, cv::Mat& out) { return pop(name, out); }
    bool popInt(std::string_view name, int& out) { return pop(name, out); }
    bool popFloat(std::string_view name, float& out) { return pop(name, out); }
    bool popBool(std::string_view name, bool& out) { return pop(name, out); }

    /// Removes the entry if it is an input record, and leaves a value of any other kind alone.
    void releaseInputData(std::string_view name);

private:
    std::map<std::string, VarValue, std::less<>> m_data;
};

} // namespace lumvara
