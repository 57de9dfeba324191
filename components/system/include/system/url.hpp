// Absolute URLs as a browser reads them: GLib's URI parser behind the few
// rules of the URL standard that decide where a URL really points (white
// space and control characters around it dropped, tabs and line breaks
// inside it dropped, a backslash read as a slash in web URLs, scheme and host
// in lower case, a scheme's default port dropped).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::system {

class Url {
 public:
  // An absolute URL, or nothing.
  static std::optional<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }  // empty when there is none
  bool has_host() const { return has_host_; }
  // The port when one is given that is not the scheme's default.
  std::optional<int> port() const { return port_; }
  // The port, or the scheme's default one (-1 when it has none).
  int port_or_default() const;
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_credentials() const { return !userinfo_.empty(); }

  void set_path(std::string path);
  void set_query(std::optional<std::string> query) { query_ = std::move(query); }
  void set_fragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

  // Resolves a reference against this URL, read the way a browser reads it.
  std::optional<Url> join(std::string_view reference) const;

  // "scheme://host[:port]", or "null" for a URL without a host.
  std::string origin() const;
  bool same_origin(const Url& other) const;

  std::string to_string() const;
  bool operator==(const Url& other) const { return to_string() == other.to_string(); }

 private:
  friend struct UrlAccess;
  std::string scheme_;
  std::string userinfo_;
  std::string host_;
  bool has_host_ = false;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The address as a browser reports it once loaded, so that the same page
// written another way (a default port spelled out, a capital in the host)
// compares equal; text that is no absolute URL stays as it is.
std::string normalize_url(std::string_view text);

// Whether the scheme is one of the URL standard's special schemes (http,
// https, ws, wss, ftp, file).
bool is_special_scheme(std::string_view scheme);

// Percent-encodes text for a URL's query the way the URL standard does
// (control characters, space, '"', '#', '<', '>', and '\'' for web URLs).
std::string encode_query(std::string_view text);

// application/x-www-form-urlencoded: space as '+', ASCII letters, digits and
// "*-._" kept, every other byte as %XX.
std::string form_urlencode(std::string_view text);
// "key=value&key=value" in that form.
std::string form_urlencoded_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// One name or value of form data: '+' is a space, "%XX" a byte, any other
// '%' itself; then read as UTF-8 with bad sequences replaced (U+FFFD), so
// what comes from outside is always valid text.
std::string form_decode(std::string_view text);
// The value of the first pair of form data (a URL's query) whose decoded
// name is `name`, decoded; "" for a pair without '='.
std::optional<std::string> first_query_value(std::string_view query, std::string_view name);

}  // namespace velmor::system
