// The built-in configuration: identity, plug-in settings, the updater key,
// package information and the page-API scripts.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/plugins/updater.hpp"

#include "app/context/app_context.hpp"
#include "app/context/config.hpp"

namespace velmor::app::context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Decodes to a string that may hold zero bytes, which is why the length GLib reports is used. The
// view is copied first because GLib expects a terminated C string.
std::string base64_decode(std::string_view text) {
  gsize len = 0;
  guchar* bytes = g_base64_decode(std::string(text).c_str(), &len);
  std::string out(reinterpret_cast<const char*>(bytes), len);
  g_free(bytes);
  return out;
}

TEST(BuiltInConfig, CarriesTheIdentityAndTwoPluginEntries) {
  Config config = build_config();
  EXPECT_EQ(config.identity.product_name, "Velmor");
  EXPECT_EQ(config.identity.version, "0.7.5");
  EXPECT_EQ(config.identity.identifier, "app.velmor.desktop");
  EXPECT_FALSE(config.identity.main_binary_name);
  EXPECT_EQ(config.build.frontend_dist, "../src");
  EXPECT_FALSE(config.build.dev_url);
  EXPECT_FALSE(config.app.csp);
  EXPECT_FALSE(config.app.dev_csp);
  EXPECT_FALSE(config.app.isolation_pattern);
  EXPECT_TRUE(config.app.with_global_page_api);
  EXPECT_THAT(config.bundle.icons,
              ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"));

  // Stops the test on a wrong count, before the entries are read by name.
  ASSERT_EQ(config.plugins.size(), 2u);
  // Key order inside each value is part of the configuration.
  EXPECT_EQ(config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["velmor"]}})");
  // The expected text is put together from the accessor, so this shows only that the entry carries
  // the built-in key. The literal that follows pins the key itself.
  EXPECT_EQ(config.plugins.at("updater").dump(),
            R"({"endpoints":[],"pubkey":")" + std::string(builtin_updater_public_key()) + R"("})");
  // The build's default is the release key (docs/release-signing.md).
  EXPECT_EQ(builtin_updater_public_key(),
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEIzQkQ4Qzg4RDFEQjI5ODEKUldTQktkdl"
            "JpSXk5c3"
            "ovNHZabzlUVy9vT1RkWkcyYTFjUkFTZ1VIMlhtS1Nmbm5uM05NMzVQNSsK");
  // The updater plug-in's own parser has to accept the key in the very form in which it is
  // configured.
  EXPECT_TRUE(framework::parse_minisign_public_key(builtin_updater_public_key()));
  EXPECT_THAT(config.deep_link_schemes(), ElementsAre("velmor"));
  EXPECT_THAT(config.updater_endpoints(), IsEmpty());
}

// The key is the Base64 text of a minisign public key file: a comment line
// naming the key id, then the Ed25519 key with its algorithm tag and key id.
TEST(BuiltInConfig, TheUpdaterKeyHasTheMinisignPublicKeyForm) {
  const std::string key = build_config().updater_public_key();
  // 114 bytes are 38 groups of three, and 38 x 4 = 152 characters without padding.
  ASSERT_EQ(key.size(), 152u);
  const std::string file = base64_decode(key);
  ASSERT_EQ(file.size(), 114u);
  ASSERT_EQ(file.back(), '\n');
  const size_t first_end = file.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string comment = file.substr(0, first_end);
  // Subtracting 2 leaves out both line ends. With the comment 56 characters long, the key line
  // starts at 57 and has 114 - 56 - 2 = 56 characters.
  const std::string key_line = file.substr(first_end + 1, file.size() - first_end - 2);
  ASSERT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  // Eight bytes in hex take 16 characters. The check before this makes the comment at least 19
  // long, so the subtraction cannot wrap around.
  const std::string key_id_hex = comment.substr(comment.size() - 16);
  ASSERT_EQ(key_line.size(), 56u);

  const std::string raw = base64_decode(key_line);
  // Two bytes of algorithm tag, eight of key id and 32 of Ed25519 key. The 56 characters decode to
  // 14 x 3 = 42 bytes.
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  // The comment shows the 8-byte key id as a little-endian number in hex.
  std::string id_hex;
  // The id fills bytes 2 to 9. Going from 9 down to 2 puts the most significant byte first, as the
  // comment line writes it.
  for (int i = 9; i >= 2; --i) {
    char buf[3];
    // Without the cast, a byte such as 0xB3 would be negative where char is signed and print as
    // FFFFFFB3, of which the buffer keeps just "FF".
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(raw[i]));
    id_hex += buf;
  }
  EXPECT_EQ(id_hex, key_id_hex);
}

TEST(PackageInfo, ReportsTheProductNameAndParsedVersion) {
  PackageInfo info = build_package_info();
  EXPECT_EQ(info.name, "Velmor");
  // The fields are major, minor, patch, pre-release and build; the last two are empty for a plain
  // "0.7.5".
  EXPECT_EQ(info.version, (SemVer{0, 7, 5, "", ""}));
  EXPECT_EQ(info.authors, "");
  EXPECT_EQ(info.description,
            "Velmor desktop: records meetings from this machine, no bot in the call");
  EXPECT_EQ(info.package_name, "velmor-desktop");
}

TEST(SemVer, ParsesStrictSemanticVersions) {
  EXPECT_EQ(*SemVer::parse("1.22.333"), (SemVer{1, 22, 333, "", ""}));
  EXPECT_EQ(*SemVer::parse("0.7.5-beta.2+build.7"), (SemVer{0, 7, 5, "beta.2", "build.7"}));
  // Exactly three numbers are needed, with no leading "v", zero or space, and a "-" or "+" must
  // have text after it. The last case is 2 to the power 64, one more than 64 bits hold, and must
  // fail instead of wrapping to 0.
  for (const char* bad : {"", "0.7", "0.7.5.1", "v0.7.5", "0.07.5", "0.7.x", "0.7.5-", "0.7.5+",
                          "0.7.5-a..b", "0..5", " 0.7.5", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
  }
}

TEST(AppContext, AssemblesEveryPart) {
  // Reports a size but never delivers a bitmap, to show that the context is still built when no
  // icon can be loaded.
  struct NoIcon : IconSource {
    int icon_width() override { return 32; }
    int icon_height() override { return 32; }
    std::optional<IconBitmaps> load(int, int) override { return std::nullopt; }
  } no_icon;
  // The domain given here reaches the authority: the check further down admits a page under
  // velmor.localhost.
  AppContext context = build_app_context("velmor.localhost", no_icon);
  EXPECT_EQ(context.config.identity.identifier, "app.velmor.desktop");
  EXPECT_EQ(context.package_info.version, (SemVer{0, 7, 5, "", ""}));
  EXPECT_FALSE(context.default_window_icon);  // an icon that cannot be loaded is simply absent
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_FALSE(context.isolation_pattern);
  // The program's own manifest and 17 plug-in entries.
  EXPECT_EQ(context.manifests().size(), 18u);
  EXPECT_EQ(context.assets.size(), 2u);
  EXPECT_EQ(context.csp_script_hashes.size(), 1u);
  EXPECT_TRUE(context.csp_inline_script_hashes.empty());
  EXPECT_TRUE(
      context
          .authority_check()("app_info", {"main", "main", false, "https://app.velmor.localhost/"})
          .ok());

  // The framework's own page API first, then the seven plug-in wrappers.
  std::vector<std::string> scripts = context.page_api_scripts("/* framework */");
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_EQ(scripts[0], "/* framework */");
  std::vector<std::string> plugins;
  for (const auto& s : context.plugin_page_api_scripts) plugins.push_back(s.plugin);
  EXPECT_THAT(plugins, ElementsAre("autostart", "clipboard-manager", "deep-link", "global-shortcut",
                                   "notification", "updater", "window-state"));
  // The global name is the plug-in's name in upper case with its hyphen turned into an underscore,
  // set between "__VELMOR_" and "__".
  EXPECT_EQ(context.plugin_page_api_scripts[1].global_name, "__VELMOR_CLIPBOARD_MANAGER__");
  // Index 0 is the framework's script, so plug-in wrapper n is found at n + 1. The wrapper ends in
  // a call that passes the plug-in name, its global name and its commands.
  EXPECT_THAT(scripts[1],
              ::testing::EndsWith(
                  R"(("autostart", "__VELMOR_AUTOSTART__", ["disable","enable","is_enabled"]);)"
                  "\n"));
}

}  // namespace
}  // namespace velmor::app::context
