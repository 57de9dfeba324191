/*
 * Checks URL parsing, joining and origins, then the query encoders and decoders, mostly through
 * tables of input and expected text. URLs are compared in their printed form, so one table row
 * covers both reading the parts and writing them back. The tests need no network and share no
 * state.
 */
#include "system/url.hpp"

#include <gtest/gtest.h>

namespace velmor::system {
namespace {

// The rows cover letter case, default ports, stray white space, backslashes, IPv6 hosts and
// schemes other than the web's. The last four have no scheme or, for https, no host, and must be
// refused.
TEST(Url, ParsesAsABrowserReadsIt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://app.velmor.example/", "https://app.velmor.example/"},
      {"HTTPS://App.Velmor.Example", "https://app.velmor.example/"},
      {"https://app.velmor.example:443/x?q=1#f", "https://app.velmor.example/x?q=1#f"},
      {"https://app.velmor.example:8443/", "https://app.velmor.example:8443/"},
      {"  https://app.velmor.example/\n", "https://app.velmor.example/"},
      {"ht\ttps://app.velmor\n.example/a\tb", "https://app.velmor.example/ab"},
      {"https:\\\\evil.example\\x", "https://evil.example/x"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"velmor://auth?code=1", "velmor://auth?code=1"},
      {"", std::nullopt},
      {"/relative/path", std::nullopt},
      {"not a url", std::nullopt},
      {"https:no-host", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto url = Url::parse(text);
    // Stops the test on a mismatch, so that expected surely holds a value wherever url does below.
    ASSERT_EQ(url.has_value(), expected.has_value()) << text;
    if (url) {
      EXPECT_EQ(url->to_string(), *expected) << text;
    }
  }
}

// A reference that starts with two slashes, once backslashes are turned and tabs dropped, replaces
// the host and keeps only the base's scheme.
TEST(Url, JoinsReferencesAsABrowserDoes) {
  auto base = *Url::parse("https://app.velmor.example/");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/notes/42?tab=1#x", "https://app.velmor.example/notes/42?tab=1#x"},
      {"calendars", "https://app.velmor.example/calendars"},
      // These leave the platform: a browser reads them as other hosts.
      {"//evil.example/x", "https://evil.example/x"},
      {"/\\evil.example/x", "https://evil.example/x"},
      {"/\t/evil.example/x", "https://evil.example/x"},
      {"https://other.example/", "https://other.example/"},
  };
  for (const auto& [reference, expected] : cases) {
    auto joined = base.join(reference);
    ASSERT_TRUE(joined.has_value()) << reference;
    EXPECT_EQ(joined->to_string(), expected) << reference;
  }
}

TEST(Url, OriginsCompareSchemeHostAndPort) {
  auto a = *Url::parse("https://app.velmor.example/x");
  EXPECT_EQ(a.origin(), "https://app.velmor.example");
  EXPECT_EQ(Url::parse("http://localhost:8080/")->origin(), "http://localhost:8080");
  // A mail address URL has no host, so its origin is the text "null" and not an empty string.
  EXPECT_EQ(Url::parse("mailto:x@y")->origin(), "null");
  // Equal although the text differs: the host is lowered and 443 is the default of https. Each of
  // the next three changes one part, the scheme, the port or the host, and that alone must make
  // the origins differ.
  EXPECT_TRUE(a.same_origin(*Url::parse("https://APP.velmor.example:443/y")));
  EXPECT_FALSE(a.same_origin(*Url::parse("http://app.velmor.example/")));
  EXPECT_FALSE(a.same_origin(*Url::parse("https://app.velmor.example:444/")));
  EXPECT_FALSE(a.same_origin(*Url::parse("https://velmor.example/")));
}

TEST(Url, Encodings) {
  EXPECT_EQ(encode_query("/"), "/");
  // The slash stays, while the space, '#', both quotes and the angle brackets are escaped. The
  // single quote is escaped because encode_query applies the rules for web URLs.
  EXPECT_EQ(encode_query("/a b#c'\"<>"), "/a%20b%23c%27%22%3C%3E");
  EXPECT_EQ(form_urlencode("/accounts/google/login/"), "%2Faccounts%2Fgoogle%2Flogin%2F");
  // Unlike in encode_query, the space becomes '+' and '~' is escaped; only letters, digits and
  // "*-._" stay.
  EXPECT_EQ(form_urlencode("a b:c*-._~"), "a+b%3Ac*-._%7E");
  EXPECT_EQ(form_urlencoded_pairs({{"via", "/x/"}, {"next", "/"}, {"app", "velmor"}}),
            "via=%2Fx%2F&next=%2F&app=velmor");
}

// Broken escapes stay as text and do not stop the decoding: in "%zz%41" the first is copied and
// the second still becomes "A".
TEST(FormData, DecodesNamesAndValuesIntoValidText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b%20c", "a b c"},
      {"%2Fx%2f", "/x/"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%C3%A9", "\u00e9"},
      // Bytes that are no UTF-8 come from outside: they become U+FFFD.
      {"%FF", "\ufffd"},
      {"a%C3", "a\ufffd"},
      {"%E2%82", "\ufffd\ufffd"},  // one for each byte of a cut-off character
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(form_decode(text), expected) << text;
}

// The first match wins even when the name is repeated, and names are compared after decoding, so
// "co%64e" matches "code". Letter case and length count: neither "Code" nor "codes" matches.
TEST(FormData, FindsTheFirstPairOfAName) {
  struct Case {
    std::string query;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"code=abc", "abc"},
      {"x=1&code=a+b&code=2", "a b"},
      {"&&code=%2F&", "/"},
      {"co%64e=1", "1"},
      {"code", ""},
      {"code=", ""},
      {"codes=1&Code=2", std::nullopt},
      {"", std::nullopt},
      {"code=%FF", "\ufffd"},
  };
  // Comparing optionals keeps a missing name apart from an empty value: "code" and "code=" both
  // give "", while an empty query gives none.
  for (const auto& c : cases) EXPECT_EQ(first_query_value(c.query, "code"), c.value) << c.query;
}

}  // namespace
}  // namespace velmor::system
