// Text helpers shared by the installer's readers and checks.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The UTF-8 checks and the White_Space trimming the agents' own readers do.
#include "util/utf8.hpp"

namespace velmor::agent_skills {

// A table header that names our server table or one of its sub-tables.
bool is_velmor_toml_header(std::string_view trimmed_line);

// The agents' JSON configuration read strictly: one JSON value, only space,
// tab, line feed and carriage return around it, comments refused. A
// byte-order mark, a NUL byte (which the parser would take for the end of
// the text) or nesting deeper than the usual JSON limit makes the text
// unreadable. Discarded when unreadable.
nlohmann::ordered_json parse_strict_json(std::string_view text);

// How the JSON reader names a value it did not expect: "integer `3`",
// "string \"x\"", "sequence", "map", …
std::string describe_unexpected_json(const nlohmann::ordered_json& value);

}  // namespace velmor::agent_skills
