// Edits of the agents' configuration texts.
#include <algorithm>
#include <vector>

#include "agent_skills/text.hpp"
#include "app/agent_skills/installer.hpp"

namespace velmor::agent_skills {

// Works line by line: our header starts the skipping and the next header that is not ours ends it.
// Blank lines at the end are dropped and each kept line is ended with "\n", so CRLF text changes
// even when it holds no section of ours. Text with nothing else in it gives an empty string.
std::string strip_toml_mcp_section(std::string_view text) {
  std::vector<std::string_view> kept;
  bool skipping = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a "\r" that belongs to a line ending goes; one at the very end of the text, with no
    // "\n" after it, stays.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = next;

    const std::string_view trimmed = trim_unicode_whitespace(line);
    if (trimmed.starts_with('[')) {
      skipping = is_velmor_toml_header(trimmed);
      if (!skipping) kept.push_back(line);
    } else if (!skipping) {
      kept.push_back(line);
    }
  }
  while (!kept.empty() && trim_unicode_whitespace(kept.back()).empty()) kept.pop_back();

  std::string result;
  for (std::string_view line : kept) {
    result += line;
    result += '\n';
  }
  return result;
}

Result<nlohmann::ordered_json> parse_json_config(const std::filesystem::path& path,
                                                 std::string_view text) {
  auto value = parse_strict_json(text);
  // The parse reports bad text as a discarded value, not by throwing, so it has to be tested
  // before the value is used.
  if (value.is_discarded()) {
    return fail("Velmor could not read " + path.string() +
                " (it may contain comments), so it was left unchanged. Add the velmor server "
                "there by hand.");
  }
  return value;
}

// Gives back the removed entry, or nothing when the section is no object or lacks the server; the
// section is then unchanged, which lets the caller skip the write.
std::optional<nlohmann::ordered_json> remove_mcp_server_entry(nlohmann::ordered_json& section) {
  if (!section.is_object()) return std::nullopt;
  auto& members = section.get_ref<nlohmann::ordered_json::object_t&>();
  const auto found = std::find_if(members.begin(), members.end(),
                                  [](const auto& member) { return member.first == kServerName; });
  if (found == members.end()) return std::nullopt;
  nlohmann::ordered_json removed = std::move(found->second);

  // Rebuilt, since the ordered object cannot move its last member into the
  // freed slot in place. The keys are already distinct, so members are
  // appended as they are: the object's own insert looks each key up first,
  // which is quadratic in a section of many servers.
  const size_t freed = static_cast<size_t>(found - members.begin());
  const size_t last = members.size() - 1;
  nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
  auto& list = static_cast<std::vector<std::pair<const std::string, nlohmann::ordered_json>>&>(
      rebuilt.get_ref<nlohmann::ordered_json::object_t&>());
  list.reserve(last);
  for (size_t i = 0; i < last; ++i) {
    // The last member takes the freed slot: from a, velmor, b, c (freed 1, last 3) comes a, c, b.
    // When the freed member is itself the last, the loop stops before it and the order stays.
    auto& [key, value] = *(members.begin() + static_cast<std::ptrdiff_t>(i == freed ? last : i));
    list.emplace_back(key, std::move(value));
  }
  section = std::move(rebuilt);
  return removed;
}

std::string to_pretty_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace velmor::agent_skills
