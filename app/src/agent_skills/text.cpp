/*
 * Recognises the TOML headers of the velmor server table, reads JSON text within a size limit, and
 * puts a JSON value's type into words. The functions share no state. A failed read shows only in
 * the type of the returned value, so a caller has to test it for discarded before using it.
 */
#include "agent_skills/text.hpp"

#include "agent_skills/files.hpp"
#include "util/bounded_json.hpp"

namespace velmor::agent_skills {

namespace {

constexpr std::string_view kVelmorTable = "[mcp_servers.velmor]";
// The closing dot keeps out tables that merely begin alike: `[mcp_servers.velmor.env]` matches,
// `[mcp_servers.velmor2]` does not.
constexpr std::string_view kVelmorSubTablePrefix = "[mcp_servers.velmor.";

}  // namespace

bool is_velmor_toml_header(std::string_view trimmed_line) {
  return trimmed_line == kVelmorTable || trimmed_line.starts_with(kVelmorSubTablePrefix);
}

nlohmann::ordered_json parse_strict_json(std::string_view text) {
  const nlohmann::ordered_json unreadable(nlohmann::ordered_json::value_t::discarded);
  if (text.starts_with("\xEF\xBB\xBF")) return unreadable;
  auto parsed = parse_bounded_json<nlohmann::ordered_json>(text, {kMaxConfigFileBytes});
  if (!parsed) return unreadable;
  return std::move(parsed).value();
}

std::string describe_unexpected_json(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "null";
    case nlohmann::ordered_json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::ordered_json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::ordered_json::value_t::string:
      // The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler
      // would throw while the message is being built.
      return "string " +
             value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    case nlohmann::ordered_json::value_t::array:
      return "sequence";
    case nlohmann::ordered_json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace velmor::agent_skills
