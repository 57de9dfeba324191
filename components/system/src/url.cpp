/*
 * Reads URL text through GLib the way a browser does, prints it back in one normal form, and
 * encodes and decodes query text. Parsing and joining both clean the text with prepare, hand it to
 * GLib and fill a Url through UrlAccess::from. That step settles letter case, default ports and
 * empty web paths, so comparing and printing can use the fields as they are. The query functions
 * further down work on plain text and need no Url.
 */
#include "system/url.hpp"

#include <glib.h>

#include <algorithm>

#include "util/ascii.hpp"

namespace velmor::system {

struct UrlAccess {
  static Url from(GUri* uri);
};

namespace {

// Takes an unsigned char because a byte from 0x80 up may be negative as a plain char and would
// then pass as a control.
bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

// The URL standard's first steps: trim C0 controls and spaces at both ends,
// drop every tab and line break, read backslashes as slashes in web URLs.
std::string prepare(std::string_view text, bool special) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_c0_or_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_c0_or_space(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin)) {
    // Dropped inside the text too, not only at its ends: a slash, a tab and a slash become "//",
    // which starts a host. Where a URL leads can therefore be told only from the parsed result.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += (special && c == '\\') ? '/' : c;
  }
  return out;
}

// The scheme of an absolute URL text, lower case, if it has one.
std::optional<std::string> leading_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!g_ascii_isalpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    // A colon further on does not make a scheme: "a/b:c" stops at the slash and counts as
    // relative.
    if (!(g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return ascii_lower(text.substr(0, colon));
}

// The -1 for other schemes can never equal a port that was really given, so from keeps every
// explicit port of such a URL.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// Percent escapes in the path, query and fragment stay as written, so to_string can print those
// parts without encoding them again. An escaped "%2F" does not turn into a path separator.
constexpr GUriFlags kFlags =
    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);

// '%' is kept, so escapes already in the text are not encoded twice. Spaces and non-ASCII bytes
// fall outside the range and get encoded.
bool keep_in_query(unsigned char c, bool special) {
  if (c < 0x21 || c > 0x7E) return false;
  if (c == '"' || c == '#' || c == '<' || c == '>') return false;
  return !(special && c == '\'');
}

// The byte must be unsigned, or the shift could give a negative index. For '/', 0x2F, the digits
// are at 2 and 15: "%2F".
void append_hex(std::string& out, unsigned char c) {
  static const char* kHex = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

Url UrlAccess::from(GUri* uri) {
  Url url;
  url.scheme_ = ascii_lower(g_uri_get_scheme(uri));
  if (const char* host = g_uri_get_host(uri)) {
    // Kept apart from the host's text, since a host can be present but empty; to_string then still
    // has to print the "//".
    url.has_host_ = true;
    url.host_ = ascii_lower(host);
    if (const char* userinfo = g_uri_get_userinfo(uri)) url.userinfo_ = userinfo;
    const int port = g_uri_get_port(uri);
    // GLib gives -1 when no port is written. Port 443 under https is left out, so the URL with it
    // and the one without print alike.
    if (port >= 0 && port != default_port(url.scheme_)) url.port_ = port;
  }
  url.path_ = g_uri_get_path(uri);
  // Web URLs always have a path.
  if (url.path_.empty() && url.has_host_ && is_special_scheme(url.scheme_)) url.path_ = "/";
  if (const char* query = g_uri_get_query(uri)) url.query_ = query;
  if (const char* fragment = g_uri_get_fragment(uri)) url.fragment_ = fragment;
  return url;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<Url> Url::parse(std::string_view text) {
  std::string prepared = prepare(text, false);
  auto scheme = leading_scheme(prepared);
  if (!scheme) return std::nullopt;
  // Whether backslashes count as slashes depends on the scheme, so the raw text is prepared a
  // second time once the scheme is known.
  if (is_special_scheme(*scheme)) prepared = prepare(text, true);
  GUri* uri = g_uri_parse(prepared.c_str(), kFlags, nullptr);
  if (!uri) return std::nullopt;
  // A web URL needs a host ("https:foo" is not one).
  const bool usable = g_uri_get_host(uri) || !is_special_scheme(*scheme) || *scheme == "file";
  std::optional<Url> url;
  // Must come before the unref below, because from reads strings that belong to uri.
  if (usable) url = UrlAccess::from(uri);
  g_uri_unref(uri);
  return url;
}

int Url::port_or_default() const {
  return port_ ? *port_ : default_port(scheme_);
}

// Stored without any check: the path must already be percent-encoded and, when there is a host,
// begin with "/", as to_string puts it right behind the host and port.
void Url::set_path(std::string path) {
  path_ = std::move(path);
}

std::optional<Url> Url::join(std::string_view reference) const {
  const std::string base = to_string();
  // Prepared by the rules of the base's scheme, as a relative reference has none. Under https, a
  // slash and a backslash thus become "//" and the result is on another host.
  const std::string ref = prepare(reference, is_special_scheme(scheme_));
  GUri* base_uri = g_uri_parse(base.c_str(), kFlags, nullptr);
  if (!base_uri) return std::nullopt;
  GUri* joined = g_uri_parse_relative(base_uri, ref.c_str(), kFlags, nullptr);
  g_uri_unref(base_uri);
  if (!joined) return std::nullopt;
  Url url = UrlAccess::from(joined);
  g_uri_unref(joined);
  return url;
}

std::string Url::origin() const {
  if (!has_host_ || host_.empty() || !is_special_scheme(scheme_) || scheme_ == "file") {
    return "null";
  }
  // An IPv6 host is stored without brackets; a colon in it is the sign to put them back, so "::1"
  // prints as "[::1]".
  std::string out =
      scheme_ + "://" + (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_);
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

// Ports are compared with defaults filled in. Schemes without a default give -1 on both sides and
// so match when neither URL names a port.
bool Url::same_origin(const Url& other) const {
  return has_host_ && other.has_host_ && scheme_ == other.scheme_ && host_ == other.host_ &&
         port_or_default() == other.port_or_default();
}

std::string Url::to_string() const {
  std::string out = scheme_ + ":";
  if (has_host_) {
    out += "//";
    if (!userinfo_.empty()) out += userinfo_ + "@";
    out += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

// Text that does not parse comes back unchanged, so the result is not sure to be a URL.
std::string normalize_url(std::string_view text) {
  auto parsed = Url::parse(text);
  return parsed ? parsed->to_string() : std::string(text);
}

// Meant for a whole query: '&', '=' and '+' pass through. A single name or value needs
// form_urlencode, which escapes them.
std::string encode_query(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (keep_in_query(c, true)) {
      out += static_cast<char>(c);
    } else {
      append_hex(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_hex(out, c);
    }
  }
  return out;
}

std::string form_urlencoded_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // An empty out marks the first pair reliably, since even a pair of empty texts adds "=".
    if (!out.empty()) out += '&';
    out += form_urlencode(k) + "=" + form_urlencode(v);
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, else -1 marks the escape as broken and the '%' is
    // copied as it stands: "%4" stays "%4".
    const int high = i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 2]) : -1;
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && high >= 0 && low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked only after all escapes are decoded, because one character may span several of them, as
  // in "%C3%A9".
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::optional<std::string> first_query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Split before decoding, so an escaped "%26" inside a value does not end the pair.
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (!pair.empty() && form_decode(pair.substr(0, eq)) == name) {
      // A name without "=" gives an empty string; no value at all means that the name is absent.
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace velmor::system
