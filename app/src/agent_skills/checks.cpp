// The checks that install runs on the page's input before writing anything.
#include <glib.h>

#include <algorithm>
#include <memory>

#include "agent_skills/text.hpp"
#include "app/agent_skills/installer.hpp"

namespace velmor::agent_skills {

namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kMcpPathEnd = "/mcp/me";
constexpr std::string_view kApiKeyPrefix = "velmor_";

// Plain http carries the API key in the clear, so it may only go to this
// machine; GUri gives IPv6 hosts without their brackets.
constexpr std::string_view kLoopbackHosts[] = {"localhost", "127.0.0.1", "::1"};

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_control_char(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool is_path_component_char(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
}

}  // namespace

bool is_velmor_mcp_address(std::string_view url) {
  const bool http = url.starts_with(kHttpPrefix);
  if (!http && !url.starts_with(kHttpsPrefix)) return false;
  if (!url.ends_with(kMcpPathEnd)) return false;
  // The address is written into agents' files between double quotes; these
  // characters would also let the agent's URL reader see another host than
  // the parser below.
  if (url.find_first_of("\"\\") != std::string_view::npos) return false;
  if (contains_unicode_whitespace(url)) return false;
  // A control character cannot stand in a TOML string: Codex could no longer
  // read its configuration.
  if (std::any_of(url.begin(), url.end(), is_control_char)) return false;

  // The host is checked on the parsed address, not on the text: a prefix
  // check lets "http://127.0.0.1@evil.example" or "http://localhost.evil.example"
  // through.
  const std::string text(url);
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  if (g_uri_get_userinfo(uri.get()) != nullptr) return false;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return false;
  if (http) {
    return std::find(std::begin(kLoopbackHosts), std::end(kLoopbackHosts),
                     std::string_view(host)) != std::end(kLoopbackHosts);
  }
  return true;
}

bool is_velmor_api_key(std::string_view key) {
  if (key.size() <= kApiKeyPrefix.size() || !key.starts_with(kApiKeyPrefix)) return false;
  return std::all_of(key.begin() + kApiKeyPrefix.size(), key.end(), is_ascii_alnum);
}

bool has_top_level_skill_md(const std::vector<SkillFile>& files) {
  return std::any_of(files.begin(), files.end(),
                     [](const SkillFile& file) { return file.path == "SKILL.md"; });
}

bool is_safe_skill_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (!std::all_of(component.begin(), component.end(), is_path_component_char)) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace velmor::agent_skills
