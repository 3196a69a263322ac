/*
 * Turns JSON members into typed node parameters. Parsing must come first, as it fills the table
 * that the getters read; they look a key up and convert its value only if the type fits.
 */
#include "framework/config_parse.h"

namespace lumvara {
namespace {

template <class T>
bool convert(const Json::Value& value, T& out) {
    // JsonCpp has no test of its own for float; any number will do.
    using Tested = std::conditional_t<std::is_same_v<T, float>, double, T>;
    // The test has to come before the conversion, because JsonCpp's own conversions are lenient:
    // true would be read as the integer 1.
    if (!value.is<Tested>())
        return false;
    out = value.as<T>();
    return true;
}

// Succeeds for any array, even if no element fits: as integers, [1, "a", 2] appends 1 and 2. What
// the vector held before stays in front.
template <class T>
bool appendElements(const Json::Value& array, std::vector<T>& out) {
    if (!array.isArray())
        return false;
    for (const Json::Value& element : array) {
        if (T value{}; convert(element, value))
            out.push_back(std::move(value));
    }
    return true;
}

} // namespace

void jsonObjectToMap(const Json::Value& object, JsonMap& out) {
    if (!object.isObject())
        return;
    for (auto member = object.begin(); member != object.end(); ++member)
        out[member.name()] = *member;
}

configParse::configParse(JsonMap defaults, std::set<std::string> required)
    : m_defaults(std::move(defaults)), m_required(std::move(required)) {}

bool configParse::parse(const JsonMap& config) {
    for (const auto& [key, fallback] : m_defaults) {
        const auto given = config.find(key);
        // Presence decides, not the value, so a null in the configuration replaces the default.
        m_params[key] = given == config.end() ? fallback : given->second;
    }
    // Required keys need no default, and this loop also makes them visible to the getters. On
    // failure the merged defaults, and the required keys that come earlier in the set's order,
    // remain stored.
    for (const std::string& key : m_required) {
        const auto given = config.find(key);
        if (given == config.end())
            return false;
        m_params[key] = given->second;
    }
    return true;
}

bool configParse::getBool(const std::string& key, bool& out) const {
    return convert(at(key), out);
}

bool configParse::getInt(const std::string& key, int& out) const {
    return convert(at(key), out);
}

bool configParse::getFloat(const std::string& key, float& out) const {
    return convert(at(key), out);
}

bool configParse::getDouble(const std::string& key, double& out) const {
    return convert(at(key), out);
}

bool configParse::getString(const std::string& key, std::string& out) const {
    return convert(at(key), out);
}

bool configParse::getArray(const std::string& key, Json::Value& out) const {
    const Json::Value& value = at(key);
    if (value.isArray())
        out = value;
    return value.isArray();
}

bool configParse::getIntArray(const std::string& key, std::vector<int>& out) const {
    return appendElements(at(key), out);
}

bool configParse::getDoubleArray(const std::string& key, std::vector<double>& out) const {
    return appendElements(at(key), out);
}

bool configParse::getStringArray(const std::string& key, std::vector<std::string>& out) const {
    return appendElements(at(key), out);
}

Json::Value configParse::getValue(const std::string& key, const Json::Value& fallback) const {
    // Tests for the key itself, since the lookup alone cannot tell a stored null from an absent
    // key.
    return m_params.contains(key) ? at(key) : fallback;
}

const Json::Value& configParse::at(const std::string& key) const {
    const auto entry = m_params.find(key);
    // JsonCpp's shared null outlives the call, so the reference stays valid. Null passes none of
    // the type tests, which is how the getters fail on an absent key.
    return entry == m_params.end() ? Json::Value::nullSingleton() : entry->second;
}

} // namespace lumvara
