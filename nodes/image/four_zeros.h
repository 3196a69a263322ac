#pragma once

#include <json/value.h>

namespace lumvara {

/// The default of a key that takes four numbers, such as the colour of a border.
inline Json::Value fourZeros() {
    Json::Value zeros(Json::arrayValue);
    while (zeros.size() < 4)
        zeros.append(0);
    return zeros;
}

} // namespace lumvara
