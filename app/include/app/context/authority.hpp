// The command authority: which page, in which window, may invoke which
// command. Resolved once from the program's two window grants against the
// manifest table and read-only afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/context/permissions.hpp"
#include "framework/authority.hpp"
#include "util/result.hpp"

namespace velmor::app::context {

// A page URL as the pattern matcher sees it. Only canonical absolute URLs
// (as the web view commits them) parse; anything with a backslash, white
// space, control characters or a percent-encoded host does not, so it can
// match no pattern.
struct PageUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;       // -1: none given
  bool has_userinfo = false;
  std::string path;  // "/" when empty

  static std::optional<PageUrl> parse(std::string_view url);
};

// The URL patterns the authority uses: "<scheme>://<host>/<path>", the host
// either a name or "*." and a name (any subdomain of it), the path a literal
// that may end in "*" (anything after it). Username, password and port are
// not part of a pattern: a URL carrying credentials or a port other than the
// scheme's default matches none.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view text);

  bool matches(const PageUrl& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // the name, without "*."
  bool any_subdomain_ = false;
  std::string path_prefix_;
  bool path_wildcard_ = false;
};

// A glob pattern over window or web view labels ("*" and "?").
class LabelPattern {
 public:
  explicit LabelPattern(std::string_view glob);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<void> spec_;  // GPatternSpec
};

// Pages served from the program's own embedded assets.
struct LocalContext {};
using ExecutionContext = std::variant<LocalContext, UrlPattern>;

struct GrantEntry {
  ExecutionContext context;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::string> scope;

  bool fits(const framework::CallSite& site, const std::optional<PageUrl>& url) const;
};

class CommandAuthority {
 public:
  // Invoke name -> grant entries.
  using Table = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

  CommandAuthority(Table allowed, Table denied, ManifestTable manifests)
      : allowed_(std::move(allowed)),
        denied_(std::move(denied)),
        manifests_(std::move(manifests)) {}

  // Admits the call, or refuses it with "Command <name> not allowed by ACL".
  Status check(std::string_view invoke_name, const framework::CallSite& site) const;
  // Whether some command is admitted from the page (its window and URL).
  bool admits_page(const framework::CallSite& site) const;

  const Table& allowed() const { return allowed_; }
  const Table& denied() const { return denied_; }
  const ManifestTable& manifests() const { return manifests_; }

 private:
  Table allowed_;
  Table denied_;
  ManifestTable manifests_;
};

// The check in the form the framework takes; it keeps the authority alive.
framework::AuthorityCheck authority_check(std::shared_ptr<const CommandAuthority> authority);
// The page-level question in the form the framework takes (which pages get
// their invoke key); it keeps the authority alive.
std::function<bool(const framework::CallSite&)> page_admission(
    std::shared_ptr<const CommandAuthority> authority);

// "https://<domain>/*" and "https://*.<domain>/*".
std::string platform_origin_pattern(std::string_view domain);
std::string platform_subdomain_pattern(std::string_view domain);

// A reference to a permission or set: "<prefix>:<identifier>", or a bare
// identifier of the program's own manifest. "<prefix>:default" names the
// default set. Answers every permission it stands for with its prefix, or an
// error for a reference that names nothing.
struct ResolvedPermission {
  std::string prefix;
  const Permission* permission;
};
Result<std::vector<ResolvedPermission>> resolve_permission(const ManifestTable& table,
                                                           std::string_view reference);

// Resolves the main window grant and the recorder window grant for pages of
// the program's local origin and of HTTPS pages on `platform_domain` and its
// subdomains. Fails only when a pattern does not parse or a grant names a
// permission the table lacks.
Result<CommandAuthority> build_command_authority(std::string_view platform_domain,
                                                 ManifestTable manifests);

}  // namespace velmor::app::context
