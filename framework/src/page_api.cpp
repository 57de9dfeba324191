#include "framework/page_api.hpp"

#include <charconv>

#include "framework/invoke.hpp"
#include "framework/json.hpp"

namespace velmor::framework {

namespace embedded {
extern const char kPageApiScript[];
extern const std::size_t kPageApiScriptSize;
extern const char kPageBridgeScript[];
extern const std::size_t kPageBridgeScriptSize;
}  // namespace embedded

std::string_view page_api_script() {
  return {embedded::kPageApiScript, embedded::kPageApiScriptSize};
}

std::string_view page_bridge_script() {
  return {embedded::kPageBridgeScript, embedded::kPageBridgeScriptSize};
}

std::string local_url(std::string_view path) {
  std::string url(kLocalOrigin);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool is_local_url(std::string_view url) {
  const std::string origin(kLocalOrigin);
  if (url.substr(0, origin.size()) != origin) return false;
  return url.size() == origin.size() || url[origin.size()] == '/';
}

std::string content_type_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = path.substr(dot + 1);
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},    {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},     {"json", "application/json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"ico", "image/x-icon"}, {"woff2", "font/woff2"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<uint32_t> parse_channel_reference(std::string_view text) {
  if (text.substr(0, kChannelReferencePrefix.size()) != kChannelReferencePrefix)
    return std::nullopt;
  const std::string_view digits = text.substr(kChannelReferencePrefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace velmor::framework
