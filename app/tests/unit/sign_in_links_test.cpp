// The navigation guard, sign-in links, deep-link events and second starts, on
// scripted windows and a virtual clock.
#include <gtest/gtest.h>

#include "app/links/sign_in_links.hpp"
#include "app/os.hpp"
#include "app/state.hpp"
#include "fake_link_plugins.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/fake_shell_launcher.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using app::testing::RecordingLauncher;
using Strings = std::vector<std::string>;

// via is the path of kProviderSignIn, percent-encoded so that it stays one query value.
const std::string kStartPage =
    "https://app.velmor.example/desktop/login/start/"
    "?via=%2Faccounts%2Fgoogle%2Flogin%2F&next=%2F&app=velmor";
const std::string kProviderSignIn = "https://app.velmor.example/accounts/google/login/";

// Runs the link handlers on a headless app. The fixture keeps shared pointers to the fake windows
// and the fake link plugin that the app was built with, so tests can script them and read back
// what was done.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.plugin(deep_links_);
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<SignInState>());
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    windows_->add("main", "https://app.velmor.example/notes/1");
  }

  framework::AppHandle app() { return app_->handle(); }
  bool guard(const std::string& url) { return guard_main_navigation(app(), url, env_, clock_); }
  // The guard's refusal is also what marks a sign-in as pending, so this goes through guard
  // instead of setting the state. Clearing the windows leaves only what a later link does in
  // operations().
  void start_sign_in() {
    ASSERT_FALSE(guard(kProviderSignIn));
    windows_->clear();
  }
  void link(const std::string& url) { exchange_login_code(app(), url, env_, clock_); }
  std::vector<std::string> operations() { return windows_->operations(); }

  // Builds the expected launch page address; the code query must be passed in its encoded form.
  static std::string signing_in(const std::string& code_query) {
    return local_signin_url("https://app.velmor.example/desktop/login/exchange/?" + code_query);
  }

  VirtualClock clock_;
  // With no variables set the platform is the built-in address, which the constants above spell
  // out.
  system::EnvLookup env_ = system::fixed_environment({});
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  ScopedShellLauncher scoped_{launcher_};
  std::shared_ptr<velmor::testing::FakeDeepLinks> deep_links_ =
      std::make_shared<velmor::testing::FakeDeepLinks>();
  std::shared_ptr<testing::FakeAppWindows> windows_ = std::make_shared<testing::FakeAppWindows>();
  // Filled in SetUp. As the last member it is destroyed first, while the windows, plugin and
  // launcher still exist.
  std::optional<framework::App> app_;
};

TEST_F(SignIn, TheGuardSendsProviderSignInToTheBrowser) {
  struct Case {
    std::string url;
    bool allowed;
    bool opens_start_page;
  };
  // Addresses are compared after parsing: APP in capitals and the default port 443 still match,
  // while plain http is another origin and passes as an ordinary page. An extra query on the
  // sign-in address does not reach the start page. A file address is refused without opening
  // anything.
  const std::vector<Case> cases = {
      {"https://app.velmor.example/notes/1", true, false},
      {"https://app.velmor.example/accounts/login/", true, false},
      {kProviderSignIn, false, true},
      {kProviderSignIn + "?process=x", false, true},
      {"https://APP.velmor.example:443/accounts/google/login/", false, true},
      {"https://other.example/accounts/google/login/", true, false},
      {"http://app.velmor.example/accounts/google/login/", true, false},
      {"file:///etc/passwd", false, false},
      {"velmor-local://localhost/index.html", true, false},
      {"about:blank", true, false},
  };
  for (const auto& c : cases) {
    launcher_->targets.clear();
    EXPECT_EQ(guard(c.url), c.allowed) << c.url;
    EXPECT_EQ(launcher_->targets, c.opens_start_page ? std::vector<std::string>{kStartPage}
                                                     : std::vector<std::string>{})
        << c.url;
  }
}

TEST_F(SignIn, APendingSignInTakesItsLinkOnce) {
  struct Case {
    std::string link;
    std::optional<std::string> exchange_query;  // nothing: the link changes nothing
  };
  // The first code wins, and an empty one still counts. The host must be exactly auth: unlike the
  // scheme, it keeps its case here, so AUTH is ignored. In a%26b%3Dc+d the plus is decoded to a
  // space and written as a plus again.
  const std::vector<Case> cases = {
      {"velmor://auth?code=abc&code=def", "code=abc"},
      {"velmor://auth/?code=x", "code=x"},
      {"velmor://auth?state=1&code=x", "code=x"},
      {"VELMOR://auth?code=x", "code=x"},  // schemes are read in lower case
      {"velmor://auth?code=", "code="},
      // Decoded from the link and encoded again for the exchange page.
      {"velmor://auth?code=a%26b%3Dc+d", "code=a%26b%3Dc+d"},
      // Bytes that are no UTF-8 reach the exchange page as U+FFFD.
      {"velmor://auth?code=a%FFb", "code=a%EF%BF%BDb"},
      {"velmor://AUTH?code=x", std::nullopt},
      {"velmor://login?code=x", std::nullopt},
      {"velmor://auth", std::nullopt},
      {"velmor://auth?state=1", std::nullopt},
      {"https://auth?code=x", std::nullopt},
  };
  for (const auto& c : cases) {
    start_sign_in();
    link(c.link);
    if (c.exchange_query) {
      EXPECT_EQ(operations(),
                (std::vector<std::string>{"main: unminimize", "main: show", "main: focus",
                                          "main: navigate " + signing_in(*c.exchange_query)}))
          << c.link;
      // Taken: the same link again changes nothing.
      windows_->clear();
      link(c.link);
    }
    // Holds for both kinds of case, the repeated link and the one that did not match. The reset
    // below starts the next round with nothing pending.
    EXPECT_TRUE(operations().empty()) << c.link;
    *app().state<SignInState>().pending_since.lock() = std::nullopt;
  }
}

TEST_F(SignIn, ALinkWithoutAPendingSignInIsLoggedByWhereItPointsOnly) {
  log::Capture logs;
  link("velmor://auth?code=secret-code");  // no sign-in was started
  start_sign_in();
  // One second past the limit ends the sign-in, while exactly the limit, tried further down, is
  // still in time.
  clock_.advance(kSignInPendingFor + 1s);
  link("velmor://auth?code=secret-code");  // the sign-in has run out
  EXPECT_TRUE(operations().empty());
  EXPECT_EQ(logs.count("sign-in link ignored: no sign-in is pending"), 2u);
  for (const auto& event : logs.events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(field.value.find("secret"), std::string::npos) << event.message;
    }
  }
  // Just inside the time, the link is taken.
  start_sign_in();
  clock_.advance(kSignInPendingFor);
  link("velmor://auth?code=x");
  EXPECT_EQ(operations().size(), 4u);
}

TEST_F(SignIn, TheSigningInLaunchPageCarriesTheExchangeAddressOnce) {
  // The whole address becomes one query value, so its own percent sign is encoded too: %26 turns
  // into %2526, and decoding once gives back the exact address.
  EXPECT_EQ(local_signin_url("https://app.velmor.example/desktop/login/exchange/?code=a%26b"),
            framework::local_url("/index.html") +
                "?to=https%3A%2F%2Fapp.velmor.example%2Fdesktop%2Flogin%2Fexchange%2F%3Fcode%"
                "3Da%2526b&signin=1");
  EXPECT_EQ(local_index_url(std::nullopt), framework::local_url("/index.html"));
}

TEST_F(SignIn, ADeepLinkEventIsTakenWholeOrNotAtAll) {
  struct Case {
    std::string payload;
    bool navigated;
  };
  // One bad element spoils the whole event: the number 3 in second place stops even the good link
  // ahead of it. Text after the array, an object or a bare string is refused likewise.
  const std::vector<Case> cases = {
      {R"(["velmor://auth?code=1"])", true},
      {R"(  ["velmor://auth?code=1"]  )", true},
      // The second link finds the sign-in already taken.
      {R"(["velmor://auth?code=1","velmor://auth?code=2"])", true},
      {R"(["velmor://auth?code=1","not a url"])", false},
      {R"(["velmor://auth?code=1",3])", false},
      {R"(["velmor://auth?code=1"] x)", false},
      {R"({"url":"velmor://auth?code=1"})", false},
      {R"("velmor://auth?code=1")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    start_sign_in();
    on_deep_link_urls(app(), c.payload, env_, clock_);
    // Showing and focusing the window is left out of the comparison, since the navigation tells
    // whether the code was taken.
    Strings navigations;
    for (const auto& op : operations()) {
      if (op.starts_with("main: navigate")) navigations.push_back(op);
    }
    EXPECT_EQ(navigations,
              c.navigated ? Strings{"main: navigate " + signing_in("code=1")} : Strings{})
        << c.payload;
    *app().state<SignInState>().pending_since.lock() = std::nullopt;
  }
}

TEST_F(SignIn, ASecondStartForwardsOnlyOneLinkOfTheSchemeAndAlwaysShowsTheWindow) {
  std::vector<std::string> announced;
  app().listen(std::string(framework::kDeepLinkEvent), [&](const framework::Json& payload) {
    announced.push_back(framework::to_json_text(payload));
  });
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> forwarded;
  };
  // The first argument is the program's name. A link is forwarded only as the sole argument after
  // it, so --x behind a valid link already prevents it.
  const std::vector<Case> cases = {
      {{"velmor", "velmor://auth?code=1"}, "velmor://auth?code=1"},
      {{"velmor"}, std::nullopt},
      {{"velmor", "velmor://auth?code=1", "--x"}, std::nullopt},
      {{"velmor", "https://example.org/"}, std::nullopt},
      {{"velmor", "not a url"}, std::nullopt},
  };
  for (const auto& c : cases) {
    announced.clear();
    windows_->clear();
    // Serves as a marker: a forwarded link must replace it, and otherwise it must still be there.
    deep_links_->set_current({"velmor://earlier"});
    on_second_instance(app(), c.arguments);
    // When an event is due the wait ends as soon as it arrives, 2 s at most. When none is due the
    // full 50 ms pass, to give an unwanted one time to appear.
    framework::run_until([&] { return !announced.empty(); }, c.forwarded ? 2s : 50ms);
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"main: unminimize", "main: show", "main: focus"}));
    if (c.forwarded) {
      EXPECT_EQ(announced, std::vector<std::string>{"[\"" + *c.forwarded + "\"]"});
      EXPECT_EQ(deep_links_->current(), std::vector<std::string>{*c.forwarded});
    } else {
      EXPECT_TRUE(announced.empty());
      EXPECT_EQ(deep_links_->current(), std::vector<std::string>{"velmor://earlier"});
    }
  }
}

TEST_F(SignIn, RegisteringDeepLinksTakesLaunchLinksAndReportsAFailedRegistration) {
  log::Capture logs;
  start_sign_in();
  // Set before registering, like a link that started the program. It must be handled even though
  // the registration fails.
  deep_links_->set_current({"velmor://auth?code=launch"});
  deep_links_->registration_error = "read-only folder";
  register_deep_links(app(), clock_);
  // The launch link took the pending sign-in.
  EXPECT_FALSE(*app().state<SignInState>().pending_since.lock());
  EXPECT_EQ(operations().back(), "main: navigate " + signing_in("code=launch"));
  EXPECT_EQ(deep_links_->registrations, 1);
  auto warning = logs.find("could not register the velmor:// scheme");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->fields.at(0).value, "read-only folder");
}

}  // namespace
}  // namespace velmor::app
