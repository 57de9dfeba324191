/*
 * Checks where the main window is sent and what its page scripts carry. The platform address comes
 * from a fixed environment and the saved path from an AppState filled for each case, while links
 * meant for the shell end in a recording launcher, so nothing is opened. The tests for the base
 * address and for restorable paths cover rules that the start URL test then combines: onboarding
 * comes first, then the last page, then the plain base address.
 */
#include "app/actions/platform_navigation.hpp"
#include "app/context/assets.hpp"
#include "app/context/config.hpp"
#include "app/os.hpp"
#include "app/setup/main_window.hpp"
#include "app/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "unit/fake_shell_launcher.hpp"

#include <mutex>

namespace velmor::app {
namespace {

using app::testing::RecordingLauncher;

// nullopt leaves VELMOR_URL out of the environment, while an empty string sets it to nothing. Both
// have to end at the built-in default.
system::EnvLookup with_url(std::optional<std::string> url) {
  std::map<std::string, std::string, std::less<>> vars;
  if (url) vars["VELMOR_URL"] = *url;
  return system::fixed_environment(vars);
}

const std::string kBuiltin(context::builtin_platform_base_url());

TEST(PlatformBaseUrl, TakesVelmorUrlWhenItParsesElseTheBuiltInDefault) {
  EXPECT_EQ(kBuiltin, "https://app.velmor.example/");  // the build's default, a reserved name
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, kBuiltin},
      {"", kBuiltin},
      {"/relative", kBuiltin},
      {"not a url", kBuiltin},
      {"https://staging.velmor.example/base/?q=1#f", "https://staging.velmor.example/base/?q=1#f"},
      {"http://localhost:8000", "http://localhost:8000/"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(platform_base_url(with_url(value)).to_string(), expected)
        << value.value_or("<unset>");
  }
  // The root drops /base/, ?q=1 and #f, all of which the base address above keeps.
  EXPECT_EQ(platform_root(with_url("https://staging.velmor.example/base/?q=1#f")).to_string(),
            "https://staging.velmor.example/");
}

TEST(RestorablePath, AcceptsOnlyPlatformPagesWorthReopening) {
  // The length limit counts the leading slash: 1 + 511 = 512 bytes pass, 513 do not. /accounts/
  // and /desktop/ are refused with their closing slash, so /accounts alone passes, while /login is
  // refused without one, which takes /loginx with it. The path with a NUL is given an explicit
  // length of 4, because the bare literal would end at the NUL and test /a instead.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"/notes/42", true},
      {"/notes/42?tab=1#x", true},
      {"/logo", true},  // "/login" needs six bytes
      {"/desktop", true},
      {"/accounts", true},
      {"/Desktop/welcome/", true},  // byte-exact, case-sensitive
      {"/" + std::string(511, 'a'), true},
      {"/" + std::string(512, 'a'), false},
      {"", false},
      {"notes/42", false},
      {"//evil.example/x", false},
      {"/accounts/", false},
      {"/accounts/google/login/", false},
      {"/desktop/", false},
      {"/desktop/welcome/", false},
      {"/login", false},
      {"/loginx", false},
      {"/logout", false},
      // A browser reads these as leaving the platform: a backslash is a slash,
      // tabs and line breaks vanish.
      {"/\\evil.example/x", false},
      {"/notes\\..\\x", false},
      {"/\t/evil.example/x", false},
      {"/\n/evil.example/x", false},
      {"/\r/evil.example/x", false},
      {std::string("/a\0b", 4), false},
      {"/a\x7f", false},
      {"/a\x1b[31m", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(is_restorable_path(path), expected) << path;
  }
}

TEST(OpenableLink, HandsWebAndMailLinksToTheShellOnly) {
  auto launcher = std::make_shared<RecordingLauncher>();
  ScopedShellLauncher scoped(launcher);
  for (std::string url : {"https://example.org/a", "http://example.org/", "mailto:a@example.org",
                          "HTTPS://example.org/b", "file:///etc/passwd", "javascript:alert(1)",
                          "velmor://auth?code=1", "ftp://example.org/", "not a url"}) {
    // The call does the handing over itself, so the check is on what the launcher recorded.
    is_openable_link(url);
  }
  EXPECT_EQ(launcher->targets,
            (std::vector<std::string>{"https://example.org/a", "http://example.org/",
                                      "mailto:a@example.org", "HTTPS://example.org/b"}));
}

// --- the start URL ---

struct StartCase {
  std::string name;
  std::optional<std::string> velmor_url;
  bool onboarded;
  std::optional<std::string> last_path;
  std::string expected;
};

TEST(MainWindowStartUrl, FollowsOnboardingAndTheLastPage) {
  // Before onboarding the saved /notes/1 is ignored and the base's path goes into next, encoded,
  // so /a b/ becomes /a%20b/. A restored path replaces the base's query and fragment, and its own
  // #x gives way to #velmor-resume. With a base path such as /app/ nothing is restored and the
  // base is opened as it is.
  const std::vector<StartCase> cases = {
      {"not onboarded", std::nullopt, false, "/notes/1",
       "https://app.velmor.example/desktop/welcome/?next=/"},
      {"not onboarded keeps a base's fragment", "https://app.velmor.example/#f", false,
       std::nullopt, "https://app.velmor.example/desktop/welcome/?next=/#f"},
      {"not onboarded, base with a path", "https://app.velmor.example/a b/", false, std::nullopt,
       "https://app.velmor.example/desktop/welcome/?next=/a%20b/"},
      {"no last path", std::nullopt, true, std::nullopt, "https://app.velmor.example/"},
      {"restored", std::nullopt, true, "/notes/42?tab=1#x",
       "https://app.velmor.example/notes/42?tab=1#velmor-resume"},
      {"restored drops the base's query and fragment", "https://app.velmor.example/?q=1#f", true,
       "/notes/42", "https://app.velmor.example/notes/42#velmor-resume"},
      {"unrestored keeps the base's query and fragment", "https://app.velmor.example/?q=1#f", true,
       "/desktop/x", "https://app.velmor.example/?q=1#f"},
      {"base path other than /", "https://app.velmor.example/app/", true, "/notes/42",
       "https://app.velmor.example/app/"},
      {"refused prefix", std::nullopt, true, "/accounts/x", "https://app.velmor.example/"},
      {"two slashes", std::nullopt, true, "//evil.example/x", "https://app.velmor.example/"},
      {"backslash", std::nullopt, true, "/\\evil.example/x", "https://app.velmor.example/"},
      {"tab", std::nullopt, true, "/\t/evil.example/x", "https://app.velmor.example/"},
      {"too long", std::nullopt, true, "/" + std::string(600, 'a'), "https://app.velmor.example/"},
  };
  for (const auto& c : cases) {
    AppState state;
    {
      // The inner block releases the settings before main_window_start_url reads them from the
      // same state.
      auto s = state.settings.lock();
      s->onboarded = c.onboarded;
      s->last_path = c.last_path;
    }
    EXPECT_EQ(main_window_start_url(state, with_url(c.velmor_url)), c.expected) << c.name;
  }
}

// --- the page scripts ---

TEST(MainWindowPageScripts, CarryTheirValuesAsJsonStrings) {
  auto scripts = main_window_page_scripts("https://app.velmor.example/x?a=\"b\"", "ko",
                                          "https://app.velmor.example");
  // Stops the test on a wrong count, since the lines below index up to scripts[3].
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], R"(window.__VELMOR_TARGET__ = "https://app.velmor.example/x?a=\"b\"";)");
  EXPECT_EQ(scripts[1], R"(window.__VELMOR_LANG__ = "ko";)");
  EXPECT_EQ(scripts[2], std::string(context::error_bar_script()));
  EXPECT_THAT(scripts[3], ::testing::HasSubstr(R"("https://app.velmor.example")"));
  // The placeholder must be gone, which shows that the origin was filled in and not just added
  // beside it.
  EXPECT_THAT(scripts[3], ::testing::Not(::testing::HasSubstr("__VELMOR_PLATFORM_ORIGIN__")));
  EXPECT_THAT(scripts[3], ::testing::HasSubstr("app_set_agenda"));
}

}  // namespace
}  // namespace velmor::app
