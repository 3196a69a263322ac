#pragma once

#include <json/value.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumvara {

/// The members of a JSON object, by name.
using JsonMap = std::map<std::string, Json::Value>;

/// Copies every member of `object` into `out`. Does nothing when `object` is not a JSON object.
void jsonObjectToMap(const Json::Value& object, JsonMap& out);

/// A node's parameter reader. It sees only the keys that the node declares, as a default or as required.
class configParse {
public:
    configParse() = default;
    configParse(JsonMap defaults, std::set<std::string> required);

    /// Merges the configuration over the defaults. Fails only when a required key is missing: types are the getters'
    /// business.
    bool parse(const JsonMap& config);

    /// A getter fails, and leaves `out` untouched, when the key is absent or its value is of another JSON type.
    bool getBool(const std::string& key, bool& out) const;
    bool getInt(const std::string& key, int& out) const; ///< 3.0 counts as an integer.
    bool getFloat(const std::string& key, float& out) const;
    bool getDouble(const std::string& key, double& out) const;
    bool getString(const std::string& key, std::string& out) const;
    bool getArray(const std::string& key, Json::Value& out) const;

    /// These three append the elements of the right type to `out` and skip the others.
    bool getIntArray(const std::string& key, std::vector<int>& out) const;
    bool getDoubleArray(const std::string& key, std::vector<double>& out) const;
    bool getStringArray(const std::string& key, std::vector<std::string>& out) const;

    /// The value of any type, a stored null included, or `fallback` when the key is absent.
    Json::Value getValue(const std::string& key, const Json::Value& fallback) const;

private:
    /// Null for an absent key.
    const Json::Value& at(const std::string& key) const;

    JsonMap m_params;
    JsonMap m_defaults;
    std::set<std::string> m_required;
};

} // namespace lumvara
