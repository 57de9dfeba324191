// The embedded page assets: lookup, decompression, serving and the script hash.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context/assets.hpp"

namespace velmor::app::context {
namespace {

// Turns each CR LF pair and each lone CR into one LF and copies all other characters, so
// "a\r\nb\rc" becomes "a\nb\nc". Texts that differ only in their line ends compare equal after it.
std::string lf(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Stepping over the LF keeps a CR LF pair from counting as two line ends. A CR in the last
      // position still gives one LF.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Computes the expected hash source with GLib alone, so it does not depend on the code under test.
// The single quotes are part of the result.
std::string csp_sha256(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  // In and out value: it must hold the buffer's capacity before the call and holds the number of
  // bytes written after it.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

TEST(EmbeddedAssets, HoldsTheLaunchScreenAndTheErrorBarByExactPath) {
  std::vector<std::string> paths;
  for (const auto& asset : embedded_assets()) paths.emplace_back(asset.path);
  // The order of the assets is free, but an extra or a missing one fails here.
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre("/index.html", "/error-bar.js"));
  EXPECT_TRUE(find_embedded_asset("/index.html"));
  EXPECT_TRUE(find_embedded_asset("/error-bar.js"));
  // The lookup takes the whole path literally: case, a missing or doubled slash and a query all
  // make it miss. Falling back to the launch screen is left to serve_embedded_asset.
  for (const char* miss : {"/", "", "index.html", "/INDEX.html", "/index.html?x=1", "/index.htm",
                           "//index.html", "/error-bar.js/"}) {
    EXPECT_FALSE(find_embedded_asset(miss)) << miss;
  }
}

TEST(EmbeddedAssets, DecompressToCrLfTextAndTheErrorBarMatchesTheInjectedScript) {
  auto page = decompress_brotli(find_embedded_asset("/index.html")->brotli);
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\r\n"));
  EXPECT_THAT(*page, ::testing::HasSubstr("<title>Velmor</title>"));
  EXPECT_THAT(*page, ::testing::HasSubstr("Cannot reach Velmor"));
  // This looks at the first line end only: its LF must sit right after the CR of the first pair.
  // The counts that follow compare both characters over the whole page.
  EXPECT_EQ(page->find("\n"), page->find("\r\n") + 1) << "every line ends in CR LF";
  EXPECT_EQ(std::count(page->begin(), page->end(), '\n'),
            std::count(page->begin(), page->end(), '\r'));
  EXPECT_TRUE(g_utf8_validate(page->data(), static_cast<gssize>(page->size()), nullptr));

  auto bar = decompress_brotli(find_embedded_asset("/error-bar.js")->brotli);
  ASSERT_TRUE(bar.ok()) << bar.error().text;
  EXPECT_EQ(std::count(bar->begin(), bar->end(), '\n'), std::count(bar->begin(), bar->end(), '\r'));
  EXPECT_EQ(lf(*bar), lf(std::string(error_bar_script())));
  EXPECT_THAT(std::string(error_bar_script()), ::testing::HasSubstr("velmor-error-bar"));
}

TEST(EmbeddedAssets, TheScriptHashIsTheDigestOfTheErrorBar) {
  auto hashes = csp_script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  // 8 characters of opening quote and "sha256-", 44 of Base64 for the 32 digest bytes, and the
  // closing quote make 53.
  EXPECT_EQ(hashes[0].size(), 53u);
  auto bar = decompress_brotli(find_embedded_asset("/error-bar.js")->brotli);
  ASSERT_TRUE(bar.ok());
  // The digest covers the script with LF line ends. Hashing the asset's own CR LF bytes would give
  // another value.
  EXPECT_EQ(hashes[0], csp_sha256(lf(*bar)));
  EXPECT_TRUE(csp_inline_script_hashes().empty());
}

TEST(EmbeddedAssets, ServesKnownPathsAndTheLaunchScreenForAnyOther) {
  struct Case {
    const char* path;
    const char* served_as;
    const char* content_type;
  };
  // The query and the fragment do not take part in choosing the asset, so "/error-bar.js#x" still
  // gives the script. A path without an asset gets the launch screen as text/html, even when it
  // ends in .css.
  const std::vector<Case> cases = {
      {"/index.html", "/index.html", "text/html"},
      {"/error-bar.js", "/error-bar.js", "text/javascript"},
      {"/", "/index.html", "text/html"},
      {"/nothing.css", "/index.html", "text/html"},
      {"/index.html?to=https%3A%2F%2Fapp.velmor.example%2F&signin=1", "/index.html", "text/html"},
      {"/error-bar.js#x", "/error-bar.js", "text/javascript"},
  };
  for (const Case& c : cases) {
    auto served = serve_embedded_asset(c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_EQ(served->content_type, c.content_type) << c.path;
    EXPECT_EQ(served->body, *decompress_brotli(find_embedded_asset(c.served_as)->brotli)) << c.path;
  }
}

TEST(EmbeddedAssets, CorruptStreamsFailInsteadOfServingGarbage) {
  std::string good(find_embedded_asset("/index.html")->brotli);
  // Four kinds of damage: no input, a stream cut in half, a complete stream with one byte after
  // it, and bytes that are no stream. The third means that reaching the end of the stream is not
  // enough; the input must end there too.
  for (std::string bad : {std::string(), good.substr(0, good.size() / 2), good + "x",
                          std::string("\xff\xff\xff\xff", 4)}) {
    EXPECT_FALSE(decompress_brotli(bad).ok()) << bad.size();
  }
}

}  // namespace
}  // namespace velmor::app::context
