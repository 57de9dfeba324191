// The command authority: which page, in which window, may invoke what.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/context/authority.hpp"
#include "app/context/config.hpp"
#include "app/context/permissions.hpp"

namespace velmor::app::context {
namespace {

using framework::CallSite;

constexpr std::string_view kDomain = "velmor.example";

// Built on the first call and then shared by the tests, which only read it through the const
// reference.
const CommandAuthority& authority() {
  static const CommandAuthority a = [] {
    auto built = build_command_authority(kDomain, build_manifest_table());
    EXPECT_TRUE(built.ok());
    return std::move(*built);
  }();
  return a;
}

// The same label serves as window and web view. The true flag marks the page as local, which is
// what lets it match the local entries.
CallSite local(std::string window) {
  return {window, window, true, "velmor-app://localhost/"};
}
// With the flag false, the page is judged by its URL against the two patterns of the platform
// domain.
CallSite remote(std::string window, std::string url) {
  return {window, window, false, url};
}

// These six have permissions in the program's manifest and count among the page commands, yet
// neither window is granted them.
const std::set<std::string> kDevCommands = {"dev_card_answer", "dev_deeplink", "dev_log",
                                            "dev_simulate",    "dev_snapshot", "dev_state"};
const std::set<std::string> kRecorderCommands = {"app_recorder_pin", "app_recorder_pop_in"};
const std::set<std::string> kMainPluginCommands = {"plugin:event|emit",
                                                   "plugin:event|emit_to",
                                                   "plugin:event|listen",
                                                   "plugin:event|unlisten",
                                                   "plugin:window|start_dragging",
                                                   "plugin:window|internal_toggle_maximize",
                                                   "plugin:notification|is_permission_granted"};
// All five are also in the main window's set, so each of these names carries entries for both
// windows.
const std::set<std::string> kRecorderPluginCommands = {
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|start_dragging"};

// Every invoke name a page could try: the page commands, every plug-in
// command of the manifests, and names no handler knows.
std::vector<std::string> every_invoke_name() {
  std::vector<std::string> names;
  for (const auto& grant : page_command_grants()) names.emplace_back(grant.name);
  for (const auto& [prefix, manifest] : build_manifest_table()) {
    // The program's own commands are invoked by their bare name and were added from the grants
    // above. Here they would wrongly get a "plugin:" form.
    if (prefix == kAppManifestPrefix) continue;
    for (const auto& [id, permission] : manifest.permissions) {
      // Each command sits in one allow and one deny permission, so reading the allow lists alone
      // yields it once.
      for (const auto& c : permission.commands_allow)
        names.push_back(plugin_invoke_name(prefix, c));
    }
  }
  // Near misses of real names: other case, stray white space, a longer or an empty command, the
  // full "core:event" prefix, and permission identifiers used in place of command names.
  for (const char* unknown : {"", "audio", "Audio_stop", "audio_stop ", " audio_stop", "AUDIO_STOP",
                              "app_info\n", "plugin:event|listen2", "plugin:event|", "plugin:",
                              "plugin:core:event|listen", "allow-app-info", "app-info"}) {
    names.emplace_back(unknown);
  }
  return names;
}

// States the grants a second time, apart from the authority, so that the two can be compared name
// by name. The main window gets the known page commands less the dev and recorder ones; a label
// other than the two exact ones gets nothing.
bool expected_for(const std::string& window, const std::string& name) {
  // Whatever lacks the "plugin:" prefix is treated as a page command, including "" and "audio".
  // Such names then fail because no grant lists them.
  const bool page_command = !name.starts_with("plugin:");
  bool known_page_command = false;
  for (const auto& g : page_command_grants()) known_page_command |= g.name == name;
  if (window == "main") {
    return page_command ? known_page_command && !kDevCommands.contains(name) &&
                              !kRecorderCommands.contains(name)
                        : kMainPluginCommands.contains(name);
  }
  if (window == "recorder") {
    return page_command ? kRecorderCommands.contains(name) : kRecorderPluginCommands.contains(name);
  }
  return false;
}

TEST(CommandAuthority, ResolvesFiftyFiveNamesWithOneEntryPerContext) {
  const auto& allowed = authority().allowed();
  // 46 page commands for the main window, 2 for the recorder and 7 plug-in commands make 55. The
  // recorder's 5 plug-in commands add no new name.
  EXPECT_EQ(allowed.size(), 55u);
  EXPECT_TRUE(authority().denied().empty());
  size_t page_commands = 0;
  for (const auto& [name, entries] : allowed) {
    const bool both_windows =
        kMainPluginCommands.contains(name) && kRecorderPluginCommands.contains(name);
    // One window gives three entries, one per context. A name granted to both windows has 2 x 3 =
    // 6.
    EXPECT_EQ(entries.size(), both_windows ? 6u : 3u) << name;
    if (!name.starts_with("plugin:")) ++page_commands;
    // local, platform origin, platform subdomain; the main window's first.
    for (size_t i = 0; i < entries.size(); ++i) {
      const GrantEntry& e = entries[i];
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope);
      if (both_windows) {
        // Entries 0 to 2 belong to the main window and 3 to 5 to the recorder.
        EXPECT_EQ(e.windows[0].text(), i < 3 ? "main" : "recorder") << name;
      }
      // The remainder names the context within a window's group of three: entry 4 is 4 % 3 = 1,
      // the recorder's entry for the platform origin.
      switch (i % 3) {
        case 0:
          EXPECT_TRUE(std::holds_alternative<LocalContext>(e.context));
          break;
        case 1:
          // std::get throws when the entry holds another kind of context, so a wrong order cannot
          // pass unnoticed.
          EXPECT_EQ(std::get<UrlPattern>(e.context).text(), "https://velmor.example/*");
          break;
        case 2:
          EXPECT_EQ(std::get<UrlPattern>(e.context).text(), "https://*.velmor.example/*");
          break;
      }
    }
  }
  // The 54 page commands less the 6 dev commands.
  EXPECT_EQ(page_commands, 48u);
}

TEST(CommandAuthority, AdmitsEachCommandOnlyInTheWindowsGrantedIt) {
  const std::vector<std::string> names = every_invoke_name();
  // 54 page commands and 207 plug-in commands, with the unknown names on top. A list that came out
  // too short would make the loops below prove little.
  ASSERT_GT(names.size(), 54u + 207u);
  // Labels are compared whole and with their case: "Main" and "main2" get nothing, just like the
  // stage windows and the empty label.
  for (const std::string window :
       {"main", "recorder", "stage-1a2b", "stage-", "Main", "main2", ""}) {
    // Both sites must give the same answers, since each grant covers local pages and pages on the
    // platform domain alike.
    for (const CallSite& site :
         {local(window), remote(window, "https://app.velmor.example/notes")}) {
      for (const std::string& name : names) {
        Status s = authority().check(name, site);
        EXPECT_EQ(s.ok(), expected_for(window, name))
            << "window " << window << (site.local_page ? " (local)" : " (remote)") << ", " << name;
        if (!s.ok()) {
          // The text is the same for a name no handler knows and for a real command asked for in
          // the wrong window.
          EXPECT_EQ(s.error().text, "Command " + name + " not allowed by ACL");
        }
      }
    }
  }
}

TEST(CommandAuthority, AdmitsRemotePagesOnlyOverHttpsOnThePlatformDomain) {
  struct Case {
    std::string url;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"https://velmor.example/", true},
      {"https://velmor.example", true},
      {"https://velmor.example/any/deep/path?x=1#frag", true},
      {"https://app.velmor.example/", true},
      {"https://app.velmor.example/desktop/welcome/?next=%2F", true},
      {"https://a.b.velmor.example/x", true},
      {"https://velmor.example:443/", true},
      {"https://APP.Velmor.Example/", true},
      {"http://velmor.example/", false},
      {"http://app.velmor.example/", false},
      {"wss://app.velmor.example/", false},
      {"ftp://app.velmor.example/", false},
      {"https://velmor.example:8443/", false},
      {"https://app.velmor.example:444/", false},
      {"https://evil.test/", false},
      {"https://velmor.example.evil.test/", false},
      {"https://app.velmor.example.evil.test/", false},
      {"https://evilvelmor.example/", false},
      {"https://velmor.example./", false},
      {"https://.velmor.example/", false},
      {"https://example/", false},
      {"https://user@velmor.example/", false},
      {"https://user:pw@app.velmor.example/", false},
      {"https://velmor.example@evil.test/", false},
      {"https://app.velmor.example:x@evil.test/", false},
      {"https://velmor.example\\@evil.test/", false},
      {"https://evil.test\\.velmor.example/", false},
      {"https://evil.test%2F.velmor.example/", false},
      {"https://app.velmor.example%2eevil.test/", false},
      {"https://app.velmor.\texample/", false},
      {" https://app.velmor.example/", false},
      {"https://app.velmor.example/\n", false},
      {"/relative/path", false},
      {"velmor-app://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // One page command and one plug-in command, both granted to the main window, so only the URL
    // can change the answer.
    for (const char* name : {"app_info", "plugin:event|listen"}) {
      EXPECT_EQ(authority().check(name, remote("main", c.url)).ok(), c.admitted)
          << name << " from " << c.url;
    }
    // The recorder window is tried with a command of its own, because app_info would be refused
    // there whatever the URL.
    EXPECT_EQ(authority().check("app_recorder_pin", remote("recorder", c.url)).ok(), c.admitted)
        << c.url;
    // A stage window gets nothing, whatever its page.
    EXPECT_FALSE(authority().check("plugin:event|listen", remote("stage-1", c.url)).ok()) << c.url;
    // Only an admitted page gets its invoke key.
    EXPECT_EQ(authority().admits_page(remote("main", c.url)), c.admitted) << c.url;
    EXPECT_EQ(authority().admits_page(remote("recorder", c.url)), c.admitted) << c.url;
    EXPECT_FALSE(authority().admits_page(remote("stage-1", c.url))) << c.url;
  }
}

TEST(CommandAuthority, TheLocalFlagDecidesBetweenLocalAndRemoteEntries) {
  // A local page is admitted whatever URL it reports; a page that is not
  // local but carries the local origin's URL matches no remote pattern.
  EXPECT_TRUE(authority().check("app_info", {"main", "main", true, ""}).ok());
  // Same labels and same empty URL as the line before; only the flag differs, and an empty URL
  // matches no pattern.
  EXPECT_FALSE(authority().check("app_info", {"main", "main", false, ""}).ok());
  EXPECT_TRUE(authority().admits_page({"main", "main", true, ""}));
  EXPECT_FALSE(authority().admits_page({"main", "main", false, ""}));
  // Being local is not enough by itself: the window must hold at least one grant.
  EXPECT_FALSE(authority().admits_page({"stage-1", "stage-1", true, ""}));
  // The web view label alone does not stand in for the window's.
  EXPECT_FALSE(authority().check("app_info", {"stage-1", "main", true, ""}).ok());
}

// Both URL patterns come from the domain passed in, so a page on the usual domain is refused by an
// authority built for another one. Plain http stays refused even for a localhost name.
TEST(CommandAuthority, WorksForAnotherPlatformDomain) {
  auto built = build_command_authority("velmor.localhost", build_manifest_table());
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE(built->check("app_info", remote("main", "https://app.velmor.localhost/")).ok());
  EXPECT_TRUE(built->check("app_info", remote("main", "https://velmor.localhost/x")).ok());
  EXPECT_FALSE(built->check("app_info", remote("main", "https://app.velmor.example/")).ok());
  EXPECT_FALSE(built->check("app_info", remote("main", "http://app.velmor.localhost/")).ok());

  // The domain must be a plain host name. A wildcard, a path, an empty label, a lone hyphen or a
  // space makes the build fail instead of ending up inside a pattern.
  for (const char* bad : {"", "*", "evil.test/x", "velmor..example", "-", "a b"}) {
    EXPECT_FALSE(build_command_authority(bad, build_manifest_table()).ok()) << bad;
  }
}

// Ties two built-in values together: if the base URL lay outside the domain, the program's own
// start page would have its commands refused.
TEST(CommandAuthority, AdmitsTheBuiltInPlatformBaseUrl) {
  auto built = build_command_authority(builtin_platform_domain(), build_manifest_table());
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE(
      built->check("app_info", remote("main", std::string(builtin_platform_base_url()))).ok())
      << builtin_platform_base_url() << " is not under " << builtin_platform_domain();
}

TEST(CommandAuthority, TheFrameworkCheckKeepsTheAuthorityAlive) {
  // Declared outside the block so that it outlives the authority's builder. Once the block ends,
  // the shared pointer handed to authority_check is the only thing left that can own the
  // authority.
  framework::AuthorityCheck check;
  {
    auto built = build_command_authority(kDomain, build_manifest_table());
    ASSERT_TRUE(built.ok());
    check = authority_check(std::make_shared<const CommandAuthority>(std::move(*built)));
  }
  EXPECT_TRUE(check("audio_start", local("main")).ok());
  Status refused = check("dev_log", local("main"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Command dev_log not allowed by ACL");
}

TEST(UrlPattern, RejectsPatternsItCannotMatchSafely) {
  // A pattern needs a scheme and a path. A star may replace whole leading labels in front of a
  // domain or end the path, but not stand alone as the host, fill part of a label or sit inside
  // the path. A scheme cannot begin with a digit.
  for (const char* bad :
       {"velmor.example/*", "https://velmor.example", "https://*/x", "https://a*.velmor.example/",
        "https://velmor.example/a*b", "1http://velmor.example/"}) {
    EXPECT_FALSE(UrlPattern::parse(bad).ok()) << bad;
  }
  // Without a closing star the path must be equal, so "/only/more" does not match "/only".
  auto exact = UrlPattern::parse("https://velmor.example/only");
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact->matches(*PageUrl::parse("https://velmor.example/only")));
  EXPECT_FALSE(exact->matches(*PageUrl::parse("https://velmor.example/only/more")));
}

}  // namespace
}  // namespace velmor::app::context
