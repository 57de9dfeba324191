/*
 * Decides which page may call which command. build_command_authority validates the platform
 * domain, expands the permission references of two windows through the manifests and stores table
 * entries that pair a command with an execution context and a window label. On a call, check
 * parses the page URL unless the page is local, then looks for entries whose context and label
 * fit, with denied entries taking precedence over allowed ones. A URL that does not parse, an
 * unknown command or a label without a match all end in refusal.
 */
#include "app/context/authority.hpp"

#include <glib.h>

#include <algorithm>
#include <set>
#include "util/ascii.hpp"

namespace velmor::app::context {

namespace {


// A host name as a canonical URL carries it: labels of letters, digits, "-"
// and "_", separated by single dots.
bool is_host_name(std::string_view host) {
  // The ends are tested here and doubled dots in the loop, so no label can be empty. Upper case is
  // refused, which is why PageUrl and UrlPattern lower the host first. A colon is refused too, so
  // IPv6 addresses and hosts with a port do not pass.
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  char prev = '.';
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok || (c == '.' && prev == '.')) return false;
    prev = c;
  }
  return true;
}

// The platform's domain: dot-separated labels of letters, digits and inner
// hyphens (stricter than what a URL may carry, since it is ours).
bool is_domain_name(std::string_view domain) {
  // This also guarantees non-empty labels, without which front() and back() below would be
  // undefined.
  if (!is_host_name(domain)) return false;
  size_t start = 0;
  // For "a-b.io" (size 6) the first round takes "a-b" and sets start to 4, the second takes "io"
  // and sets start to 7, which ends the loop.
  while (start <= domain.size()) {
    size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    std::string_view label = domain.substr(start, end - start);
    if (label.find('_') != std::string_view::npos || label.front() == '-' || label.back() == '-')
      return false;
    start = end + 1;
  }
  return true;
}

// For an unknown scheme the result is -1, which equals no explicit port, so UrlPattern::matches
// refuses such a URL as soon as it names a port.
int default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return -1;
}

Status refusal(std::string_view invoke_name) {
  return fail("Command " + std::string(invoke_name) + " not allowed by ACL");
}

}  // namespace

// --- page URLs and URL patterns ---------------------------------------------

std::optional<PageUrl> PageUrl::parse(std::string_view url) {
  // Refuses spaces, control characters, DEL, non-ASCII bytes and backslashes. Browsers read a
  // backslash in an http URL as a slash and GLib does not, so the two could see different hosts.
  // Excluding NUL also means c_str() below carries the whole text.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  std::string text(url);
  // The flag keeps percent escapes in the path as they are, so patterns are compared with the
  // escaped text.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  std::optional<PageUrl> out;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host) {
    PageUrl page;
    page.scheme = ascii_lower(scheme);
    page.host = ascii_lower(host);
    // GLib reports -1 when the URL names no port; matches() treats that as the scheme's default.
    page.port = g_uri_get_port(uri);
    page.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
    page.path = g_uri_get_path(uri);
    if (page.path.empty()) page.path = "/";
    if (is_host_name(page.host)) out = std::move(page);
  }
  g_uri_unref(uri);
  return out;
}

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  auto invalid = [&] { return fail("invalid URL pattern " + std::string(text)); };
  UrlPattern p;
  p.text_ = std::string(text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return invalid();
  p.scheme_ = ascii_lower(text.substr(0, sep));
  if (!std::all_of(p.scheme_.begin(), p.scheme_.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return invalid();
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  // The slash is mandatory: a pattern has to say which paths it covers.
  if (slash == std::string_view::npos) return invalid();
  std::string_view host = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  if (host.starts_with("*.")) {
    p.any_subdomain_ = true;
    host.remove_prefix(2);
  }
  p.host_ = ascii_lower(host);
  // Checked after the leading "*." is gone, so a star elsewhere in the host, an empty host or a
  // port makes the pattern invalid.
  if (!is_host_name(p.host_)) return invalid();
  if (path.ends_with('*')) {
    p.path_wildcard_ = true;
    path.remove_suffix(1);
  }
  // A star counts as a wildcard only as the last character of the path; one left over here is an
  // error rather than a literal.
  if (path.find('*') != std::string_view::npos) return invalid();
  p.path_prefix_ = std::string(path);
  return p;
}

bool UrlPattern::matches(const PageUrl& url) const {
  if (url.scheme != scheme_ || url.has_userinfo) return false;
  if (url.port != -1 && url.port != default_port(url.scheme)) return false;
  if (any_subdomain_) {
    // With host_ "app.test" (8 characters), "a.app.test" passes because the character at 10 - 8 -
    // 1 = 1 is a dot, while "myapp.test" has "y" there. The size test comes first to keep that
    // index from wrapping and to refuse the bare host.
    if (url.host.size() <= host_.size() + 1 || !url.host.ends_with(host_) ||
        url.host[url.host.size() - host_.size() - 1] != '.')
      return false;
  } else if (url.host != host_) {
    return false;
  }
  return path_wildcard_ ? url.path.starts_with(path_prefix_) : url.path == path_prefix_;
}

// --- labels -----------------------------------------------------------------

LabelPattern::LabelPattern(std::string_view glob)
    : text_(glob), spec_(g_pattern_spec_new(text_.c_str()), [](void* compiled) {
        // spec_ stores an untyped pointer, so its deleter has to restore the GLib type. The spec
        // is compiled from text_, which therefore must be declared before spec_.
        g_pattern_spec_free(static_cast<GPatternSpec*>(compiled));
      }) {}

bool LabelPattern::matches(std::string_view label) const {
  std::string text(label);
  return g_pattern_spec_match_string(static_cast<GPatternSpec*>(spec_.get()), text.c_str());
}

// --- the check --------------------------------------------------------------

bool GrantEntry::fits(const framework::CallSite& site, const std::optional<PageUrl>& url) const {
  bool context_fits = std::visit(
      [&](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, LocalContext>) {
          return site.local_page;
        } else {
          // url is empty for a local page and for a URL that failed to parse, so it must be tested
          // before it is dereferenced.
          return !site.local_page && url && c.matches(*url);
        }
      },
      context);
  if (!context_fits) return false;
  auto matches = [](const std::vector<LabelPattern>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const LabelPattern& p) { return p.matches(label); });
  };
  return matches(webviews, site.webview_label) || matches(windows, site.window_label);
}

Status CommandAuthority::check(std::string_view invoke_name,
                               const framework::CallSite& site) const {
  std::optional<PageUrl> url;
  if (!site.local_page) url = PageUrl::parse(site.page_url);
  auto any_fits = [&](const Table& table) {
    auto it = table.find(invoke_name);
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const GrantEntry& e) { return e.fits(site, url); });
  };
  // Denied entries are looked at first, so a fitting denial wins over any grant. The refusal text
  // is the same for a denied, an ungranted and an unknown command.
  if (any_fits(denied_) || !any_fits(allowed_)) return refusal(invoke_name);
  return {};
}

// Asks whether the page could call anything at all: one fitting allowed entry for any command is
// enough. Denied entries are not consulted here; check applies them per command.
bool CommandAuthority::admits_page(const framework::CallSite& site) const {
  std::optional<PageUrl> url;
  if (!site.local_page) url = PageUrl::parse(site.page_url);
  for (const auto& [name, entries] : allowed_) {
    for (const GrantEntry& e : entries) {
      if (e.fits(site, url)) return true;
    }
  }
  return false;
}

std::function<bool(const framework::CallSite&)> page_admission(
    std::shared_ptr<const CommandAuthority> authority) {
  // The captured shared pointer keeps the authority alive for as long as the callback exists.
  return [authority = std::move(authority)](const framework::CallSite& site) {
    return authority->admits_page(site);
  };
}

framework::AuthorityCheck authority_check(std::shared_ptr<const CommandAuthority> authority) {
  return [authority = std::move(authority)](std::string_view invoke_name,
                                            const framework::CallSite& site) {
    return authority->check(invoke_name, site);
  };
}

// --- resolving the grants ---------------------------------------------------

std::string platform_origin_pattern(std::string_view domain) {
  return "https://" + std::string(domain) + "/*";
}

// Does not cover the bare domain, because matches() wants at least one more label; hence the
// separate origin pattern.
std::string platform_subdomain_pattern(std::string_view domain) {
  return "https://*." + std::string(domain) + "/*";
}

namespace {

// Sets may name sets; a chain deeper than this is a cycle.
constexpr int kMaxSetDepth = 8;

// Appends the permissions behind a reference to out, following sets recursively. On failure out
// may be partly filled, and resolve_permission then drops it. The entries point into table, which
// must outlive them.
Status resolve_in(const ManifestTable& table, std::string_view home_prefix,
                  std::string_view reference, int depth, std::vector<ResolvedPermission>& out) {
  auto unknown = [&] { return fail("unknown permission " + std::string(reference)); };
  if (depth > kMaxSetDepth)
    return fail("permission sets nest too deep at " + std::string(reference));
  std::string_view prefix = home_prefix;
  std::string_view identifier = reference;
  // Splits at the last colon because prefixes may contain one: "core:event:default" gives
  // "core:event" and "default". Without a colon the name belongs to home_prefix.
  if (size_t colon = reference.rfind(':'); colon != std::string_view::npos) {
    prefix = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  auto manifest_it = table.find(std::string(prefix));
  if (manifest_it == table.end()) return unknown();
  const PermissionManifest& manifest = manifest_it->second;

  const PermissionSet* set = nullptr;
  // "default" is reserved for the default set. For other names a single permission is preferred to
  // a set of the same name.
  if (identifier == "default") {
    if (!manifest.default_set) return unknown();
    set = &*manifest.default_set;
  } else if (const Permission* permission = manifest.permission(identifier)) {
    out.push_back({manifest_it->first, permission});
    return {};
  } else {
    set = manifest.set(identifier);
  }
  if (!set) return unknown();
  for (const std::string& member : set->permissions) {
    // Members without a prefix are looked up in the manifest that holds the set, not in the one
    // the first reference came from.
    if (Status s = resolve_in(table, manifest_it->first, member, depth + 1, out); !s) return s;
  }
  return {};
}

struct WindowGrant {
  std::string_view window;
  std::vector<std::string> permissions;
};

std::vector<WindowGrant> window_grants() {
  WindowGrant main{"main", {}};
  WindowGrant recorder{"recorder", {}};
  // Commands marked None match neither test and so are granted to no window.
  for (const auto& command : page_command_grants()) {
    if (command.window == CommandWindow::Main)
      main.permissions.push_back(allow_identifier(command.name));
    if (command.window == CommandWindow::Recorder)
      recorder.permissions.push_back(allow_identifier(command.name));
  }
  main.permissions.insert(
      main.permissions.end(),
      {"core:event:default", "notification:allow-is-permission-granted",
       "core:window:allow-internal-toggle-maximize", "core:window:allow-start-dragging"});
  recorder.permissions.insert(recorder.permissions.end(),
                              {"core:event:default", "core:window:allow-start-dragging"});
  return {std::move(main), std::move(recorder)};
}

// The program's own commands are called by their bare name, plug-in commands as in
// "plugin:window|start_dragging".
std::string invoke_name(std::string_view prefix, std::string_view command) {
  return prefix == kAppManifestPrefix ? std::string(command) : plugin_invoke_name(prefix, command);
}

}  // namespace

Result<std::vector<ResolvedPermission>> resolve_permission(const ManifestTable& table,
                                                           std::string_view reference) {
  std::vector<ResolvedPermission> out;
  if (Status s = resolve_in(table, kAppManifestPrefix, reference, 0, out); !s)
    return fail(s.error());
  return out;
}

Result<CommandAuthority> build_command_authority(std::string_view platform_domain,
                                                 ManifestTable manifests) {
  // Must precede the patterns: a slash or star in the domain would change what they cover.
  if (!is_domain_name(platform_domain))
    return fail("invalid platform domain " + std::string(platform_domain));
  auto origin = UrlPattern::parse(platform_origin_pattern(platform_domain));
  if (!origin) return fail(origin.error());
  auto subdomain = UrlPattern::parse(platform_subdomain_pattern(platform_domain));
  if (!subdomain) return fail(subdomain.error());
  const std::vector<ExecutionContext> contexts = {LocalContext{}, *origin, *subdomain};

  CommandAuthority::Table allowed;
  CommandAuthority::Table denied;
  for (const WindowGrant& grant : window_grants()) {
    // The sets are fresh for each window. A command reached twice through one window's references
    // is added once, yet the other window still gets its own entries.
    std::set<std::string> seen_allow;
    std::set<std::string> seen_deny;
    auto add = [&](CommandAuthority::Table& table, std::set<std::string>& seen, std::string name) {
      if (!seen.insert(name).second) return;
      auto& entries = table[std::move(name)];
      for (const ExecutionContext& context : contexts) {
        // One entry per context: with the table of build_manifest_table, "plugin:event|listen"
        // ends up with three entries for main and three for recorder.
        entries.push_back(GrantEntry{context, {LabelPattern(grant.window)}, {}, std::nullopt});
      }
    };
    for (const std::string& reference : grant.permissions) {
      auto resolved = resolve_permission(manifests, reference);
      if (!resolved) return fail(resolved.error());
      for (const ResolvedPermission& r : *resolved) {
        for (const auto& c : r.permission->commands_allow)
          add(allowed, seen_allow, invoke_name(r.prefix, c));
        for (const auto& c : r.permission->commands_deny)
          add(denied, seen_deny, invoke_name(r.prefix, c));
      }
    }
  }
  // The manifests may be moved only now, since the resolved permissions used in the loop point
  // into them.
  return CommandAuthority(std::move(allowed), std::move(denied), std::move(manifests));
}

}  // namespace velmor::app::context
