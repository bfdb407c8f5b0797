#pragma once
#include <nlohmann/json.hpp>

namespace orvelle {

// Command values keep the key order they were built in: records are written in declaration order.
using Json = nlohmann::ordered_json;

}  // namespace orvelle
