// The JSON value type that travels between pages and the program: objects
// keep their member order, so answers list their keys as written.
#pragma once

#include <nlohmann/json.hpp>

namespace velmor::framework {

using Json = nlohmann::ordered_json;

// JSON text of a value; invalid UTF-8 in strings is replaced, never thrown.
std::string to_json_text(const Json& value);

}  // namespace velmor::framework
