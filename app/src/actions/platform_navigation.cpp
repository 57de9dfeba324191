/*
 * Works out the platform's address and decides which paths and links the program will go to. The
 * base comes from an environment variable when that holds valid UTF-8 that parses as a URL, and
 * from the built-in value otherwise. The root is that base with its path, query and fragment
 * removed, ready for other paths to be joined to it.
 */
#include "app/actions/platform_navigation.hpp"

#include <glib.h>

#include "app/context/config.hpp"
#include "app/os.hpp"
#include "framework/page_api.hpp"
#include "util/panic.hpp"

namespace velmor::app {

namespace {

constexpr std::string_view kUrlVariable = "VELMOR_URL";
constexpr size_t kMaxRestorablePath = 512;

bool valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

system::Url platform_base_url(const system::EnvLookup& env) {
  if (auto value = env(kUrlVariable); value && valid_utf8(*value)) {
    if (auto url = system::Url::parse(*value)) return *url;
  }
  auto builtin = system::Url::parse(context::builtin_platform_base_url());
  if (!builtin) panic("default url");
  return *builtin;
}

system::Url platform_root(const system::EnvLookup& env) {
  system::Url root = platform_base_url(env);
  root.set_path("/");
  root.set_query(std::nullopt);
  root.set_fragment(std::nullopt);
  return root;
}

bool is_restorable_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path == "/") return true;
  if (path.size() > kMaxRestorablePath) return false;
  // A path such as `//host/x` would resolve to another host, not to a page of the platform.
  if (starts_with(path, "//")) return false;
  for (unsigned char c : path) {
    if (c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  if (starts_with(path, "/accounts/") || starts_with(path, "/desktop/")) return false;
  // These prefixes have no closing slash, so `/login?next=/` and `/login/step` are refused along
  // with `/login`.
  if (starts_with(path, "/login") || starts_with(path, "/logout")) return false;
  return true;
}

bool is_app_window_label(const std::string& label) {
  return label == "main" || label == "recorder";
}

void is_openable_link(const std::string& url) {
  auto parsed = system::Url::parse(url);
  if (!parsed) return;
  const auto& scheme = parsed->scheme();
  // The link is opened here, not merely checked; one with another scheme is dropped without a
  // report.
  if (scheme == "http" || scheme == "https" || scheme == "mailto") open_with_shell(url);
}

}  // namespace velmor::app
