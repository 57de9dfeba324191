#include "agent_skills/text.hpp"

#include <climits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmor::agent_skills {

namespace {

constexpr std::string_view kVelmorTable = "[mcp_servers.velmor]";
constexpr std::string_view kVelmorSubTablePrefix = "[mcp_servers.velmor.";

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  if (text.size() > INT32_MAX) return false;
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes_of(text), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes_of(text), next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes_of(text), begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool contains_unicode_whitespace(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes_of(text), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

bool is_velmor_toml_header(std::string_view trimmed_line) {
  return trimmed_line == kVelmorTable || trimmed_line.starts_with(kVelmorSubTablePrefix);
}

nlohmann::ordered_json parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
  return nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false,
                                       /*ignore_comments=*/false);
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
