/*
 * Stores named values in an ordered map, which gives the names in sorted order. Lookups hand out
 * pointers into the map, and adding or removing other entries does not move them.
 */
#include "framework/data_stream.h"

namespace lumvara {

void DataStream::push(const std::string& name, VarValue value) {
    m_data.insert_or_assign(name, std::move(value));
}

void DataStream::pushEach(std::span<const std::string> names, VarValue value) {
    // An empty list has no last name, and its size minus one would wrap around.
    if (names.empty())
        return;
    for (const std::string& name : names.first(names.size() - 1))
        push(name, value);
    push(names.back(), std::move(value));
}

void DataStream::erase(std::string_view name) {
    if (const auto entry = m_data.find(name); entry != m_data.end())
        m_data.erase(entry);
}

VarType DataStream::getType(std::string_view name) const {
    const VarValue* value = findValue(name);
    return value ? value->getType() : VarType_None;
}

std::vector<std::string> DataStream::getNames() const {
    std::vector<std::string> names;
    names.reserve(m_data.size());
    for (const auto& entry : m_data)
        names.push_back(entry.first);
    return names;
}

const VarValue* DataStream::findValue(std::string_view name) const {
    const auto entry = m_data.find(name);
    return entry == m_data.end() ? nullptr : &entry->second;
}

void DataStream::releaseInputData(std::string_view name) {
    // An absent name has the type VarType_None, so it needs no check of its own.
    if (getType(name) == VarType_InputData)
        erase(name);
}

} // namespace lumvara
