// The program's pages calling the program through a real WebKitGTK page:
// the application as it is assembled (dispatcher, managed states, setup
// hook) with the application context for the test platform domain
// "velmor.localhost", whose pages a loopback HTTPS server serves.
#include "app/agenda_state.hpp"
#include "app/application.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/context/app_context.hpp"
#include "app/context/window_icon.hpp"
#include "app/notes_ready.hpp"
#include "app/settings.hpp"
#include "app/setup/main_window.hpp"
#include "app/setup/setup.hpp"
#include "app/state.hpp"
#include "fake_plugins.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "page_driver.hpp"
#include "test_server.hpp"
#include "unit/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmor::app {
namespace {

using framework::Json;
using velmor::testing::eval;
using velmor::testing::invoke_from_page;
using velmor::testing::wait_for_page;

constexpr std::string_view kDomain = "velmor.localhost";
constexpr auto kWait = std::chrono::seconds(20);

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
    auto icons = context::make_embedded_icon_source();
    app_context = context::build_app_context(kDomain, *icons);
  }

  // The application as the program assembles it. With `api_everywhere` every
  // page gets the page API, so the authority's own refusals can be seen.
  framework::App build(bool api_everywhere = false,
                       framework::Builder builder = application_builder()) {
    framework::Context context = framework_context(app_context, kDomain);
    context.ephemeral_web_data = true;
    if (api_everywhere) context.page_api_urls.clear();
    auto app = std::move(builder).build(std::move(context));
    if (!app) throw std::runtime_error(app.error().text);
    return std::move(*app);
  }

  // A window on the launch screen (without a target it stays idle).
  framework::Window open(framework::App& app, const std::string& label) {
    auto w = framework::WindowBuilder(label, framework::WebviewUrl::local("index.html"))
                 .build(app.handle());
    if (!w) throw std::runtime_error(w.error().text);
    EXPECT_TRUE(wait_for_page(*w, std::string(framework::kLocalOrigin), kWait));
    return *w;
  }

  // What a page of `window` gets for each name: "admitted" (answered or "not
  // found"), or the refusal.
  std::map<std::string, std::string> admissions(const framework::Window& window,
                                                const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (const auto& name : names) {
      auto r = invoke_from_page(window, name, Json::object());
      if (!r) {
        out[name] = "no answer: " + r.error().text;
      } else if (r->contains("err") && (*r)["err"] == not_allowed(name)) {
        out[name] = "refused";
      } else {
        out[name] = "admitted";
      }
    }
    return out;
  }

  static std::vector<std::string> all_command_names() {
    std::vector<std::string> names;
    for (const auto& command : commands::command_table()) names.emplace_back(command.name);
    return names;
  }

  context::AppContext app_context;
};

TEST_F(PageCommands, TheLaunchScreenInTheMainWindowCallsTheProgram) {
  auto app = build();
  auto main = open(app, "main");
  auto info = invoke_from_page(main, "app_info");
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ(framework::to_json_text((*info)["ok"]), R"({"version":"0.7.5","os":"linux"})");

  for (std::string dev : {"dev_log", "dev_simulate", "dev_deeplink", "dev_card_answer", "dev_state",
                          "dev_snapshot"}) {
    EXPECT_EQ((*invoke_from_page(main, dev, Json{{"message", "x"}}))["err"], not_allowed(dev));
  }
  EXPECT_EQ((*invoke_from_page(main, "app_note_taken", Json{{"id", "n1"}}))["ok"], nullptr);
  EXPECT_EQ((*invoke_from_page(main, "audio_sto"))["err"], not_allowed("audio_sto"));
  EXPECT_EQ((*invoke_from_page(main, "app_recorder_pin"))["err"], not_allowed("app_recorder_pin"));
  // The dispatcher's argument errors reach the page as they are.
  EXPECT_EQ((*invoke_from_page(main, "app_focus_on", Json::array()))["ok"], false);
}

TEST_F(PageCommands, TheRecorderWindowMayCallOnlyItsTwoCommands) {
  auto app = build();
  auto recorder = open(app, "recorder");
  auto names = all_command_names();
  for (std::string plugin :
       {"plugin:event|listen", "plugin:event|emit", "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize", "plugin:notification|is_permission_granted"}) {
    names.push_back(plugin);
  }
  // app_recorder_pop_in closes the calling window itself: it is called last.
  std::erase(names, "app_recorder_pop_in");
  std::map<std::string, std::string> expected;
  for (const auto& name : names) expected[name] = "refused";
  for (std::string ok : {"app_recorder_pin", "plugin:event|listen", "plugin:event|emit",
                         "plugin:window|start_dragging"}) {
    expected[ok] = "admitted";
  }
  EXPECT_EQ(admissions(recorder, names), expected);
  recorder.eval("window.__VELMOR__.invoke('app_recorder_pop_in', {})");
  EXPECT_TRUE(framework::run_until([&] { return !recorder.exists(); }, kWait));
}

TEST_F(PageCommands, StageWindowsMayCallNothing) {
  auto app = build();
  auto stage = open(app, "stage-HDMI-1-1920x1080");
  auto names = all_command_names();
  names.push_back("plugin:event|listen");
  auto got = admissions(stage, names);
  for (const auto& name : names) EXPECT_EQ(got[name], "refused") << name;
}

// Remote pages from 127.0.0.1:443 under names of the test platform domain.
class RemotePageCommands : public PageCommands {
 protected:
  void SetUp() override {
    PageCommands::SetUp();
    if (IsSkipped()) return;
    VELMOR_START_TEST_PLATFORM(platform, "<!doctype html><title>platform</title><body>page</body>",
                               {"/notes/7"});
  }

  void trust(framework::App& app) { ASSERT_TRUE(platform.trust(app.handle()).ok()); }

  void go(const framework::Window& w, const std::string& url) {
    w.navigate(url);
    ASSERT_TRUE(wait_for_page(w, url, kWait)) << url;
  }

  // Navigates to `url` and waits until the document that replaces the one in
  // view has loaded. Its own location does not tell it apart: the web view
  // leaves credentials out of it. Until it has loaded, a script may still
  // reach the old document, or the new one before its scripts have run.
  void leave_for(const framework::Window& w, const std::string& url) {
    ASSERT_TRUE(eval(w, "window.velmorTestLeftDocument = true; return true;").ok());
    w.navigate(url);
    ASSERT_TRUE(framework::run_until([&] { return w.url() == url; }, kWait))
        << url << " became " << w.url().value_or("nothing");
    ASSERT_TRUE(framework::run_until(
        [&] {
          auto loaded = eval(w,
                             "return !window.velmorTestLeftDocument &&"
                             " document.readyState === 'complete';",
                             std::chrono::seconds(2));
          return loaded.ok() && *loaded == true;
        },
        kWait))
        << url;
  }

  std::string http_url() const { return platform.http_url(); }

  velmor::testing::TestPlatform platform;
};

TEST_F(RemotePageCommands, PlatformPagesOverHttpsAreAdmittedOthersRefused) {
  auto app = build(/*api_everywhere=*/true);
  trust(app);
  auto main = open(app, "main");
  const std::vector<std::pair<std::string, bool>> pages = {
      {"https://app.velmor.localhost/notes/7", true},
      {"https://velmor.localhost/", true},
      {http_url(), false},
      {"https://other.localhost/", false},
  };
  for (const auto& [url, admitted] : pages) {
    go(main, url);
    auto r = invoke_from_page(main, "app_info");
    ASSERT_TRUE(r.ok()) << url;
    if (admitted) {
      EXPECT_EQ((*r)["ok"], Json::parse(R"({"version":"0.7.5","os":"linux"})")) << url;
    } else {
      EXPECT_EQ((*r)["err"], not_allowed("app_info")) << url;
    }
  }
}

// The platform's host on another port, or named with credentials, is not the
// platform: such a page gets the page API (the web view's patterns see only
// the host) but never its key, so every call is refused.
TEST_F(RemotePageCommands, ThePlatformHostOnAnotherPortOrWithCredentialsGetsNoKey) {
  auto other_port = velmor::testing::TestServer::start_https({"app.velmor.localhost"}, 8443);
  ASSERT_TRUE(other_port.ok()) << other_port.error().text;
  (*other_port)->serve("/notes/7", {"text/html", "<!doctype html><body>elsewhere</body>"});
  // The program's context, with a note of every page whose call the
  // authority had to judge.
  framework::Context context = framework_context(app_context, kDomain);
  context.ephemeral_web_data = true;
  auto judged = std::make_shared<std::vector<std::string>>();
  context.authority = [inner = context.authority, judged](std::string_view name,
                                                          const framework::CallSite& site) {
    judged->push_back(site.page_url);
    return inner(name, site);
  };
  auto built = application_builder().build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error().text;
  framework::App app = std::move(*built);
  trust(app);
  ASSERT_TRUE(
      app.handle()
          .allow_tls_certificate_for_host((*other_port)->certificate_pem(), "app.velmor.localhost")
          .ok());
  auto main = open(app, "main");
  const std::vector<std::pair<std::string, bool>> pages = {
      {"https://app.velmor.localhost/notes/7", true},
      {"https://app.velmor.localhost:8443/notes/7", false},
      {"https://member:secret@app.velmor.localhost/notes/7", false},
  };
  for (const auto& [url, admitted] : pages) {
    leave_for(main, url);
    auto r = invoke_from_page(main, "app_info");
    ASSERT_TRUE(r.ok()) << url;
    if (admitted) {
      EXPECT_TRUE(r->contains("ok")) << url << ": " << *r;
    } else {
      EXPECT_EQ((*r)["err"], not_allowed("app_info")) << url;
    }
    EXPECT_EQ(std::count(judged->begin(), judged->end(), url), admitted ? 1 : 0) << url;
  }
}

TEST_F(RemotePageCommands, ForeignPagesNeverGetThePageApi) {
  auto app = build();
  trust(app);
  auto main = open(app, "main");
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"https://app.velmor.localhost/", "object"},
      {"https://other.localhost/", "undefined"},
      {http_url(), "undefined"},
  };
  for (const auto& [url, type] : pages) {
    go(main, url);
    EXPECT_EQ(*eval(main, "return typeof window.__VELMOR__;"), type) << url;
  }
}

// The setup hook: settings from the file, the main window on the launch
// screen with its globals, and the launch screen going on to the platform,
// where the poller feeds the agenda.
TEST_F(RemotePageCommands, TheSetupHookOpensTheMainWindowOnThePlatform) {
  app::testing::TempDir config;
  app::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  app::testing::ScopedEnv url("VELMOR_URL", "https://app.velmor.localhost/");
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.lang = "ko";
  settings.last_path = "/notes/7";
  std::filesystem::create_directories(config.path() / "app.velmor.desktop");
  app::testing::write_file(config.path() / "app.velmor.desktop" / "settings.json",
                           serialize_settings(settings));
  platform.https->serve("/desktop/agenda/",
                        {"application/json", R"({"events":[{"id":"e1"}],"calendars":2})"});

  // The program's states and setup hook, with a body for the command the
  // poller calls.
  auto agenda_calls = std::make_shared<std::vector<Json>>();
  auto registry = std::make_shared<commands::CommandRegistry>();
  registry->add("app_set_agenda", [agenda_calls](commands::CommandCall& call) -> commands::Reply {
    agenda_calls->push_back(
        Json{{"events", call.value("events")}, {"calendars", call.u32("calendars")}});
    return commands::Outcome(Json(nullptr));
  });
  framework::Builder builder;
  builder.plugin(std::make_shared<velmor::testing::FakeTray>());
  builder.plugin(std::make_shared<velmor::testing::FakeGlobalShortcuts>());
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<NotesReady>());
  builder.manage(std::make_shared<AgendaState>());
  builder.invoke_handler(commands::make_invoke_handler(registry));
  builder.setup([](framework::AppHandle app) { return setup_app(std::move(app)); });
  auto app = build(false, std::move(builder));
  trust(app);
  ASSERT_TRUE(app.run_setup().ok());

  auto& state = app.handle().state<AppState>();
  EXPECT_EQ(state.settings.lock()->last_path, "/notes/7");
  EXPECT_EQ(*state.settings_path.lock(), config.path() / "app.velmor.desktop" / "settings.json");

  auto main = app.handle().window("main");
  ASSERT_TRUE(main.has_value());
  // The launch screen probes the start URL and goes on to it.
  const std::string start = "https://app.velmor.localhost/notes/7#velmor-resume";
  ASSERT_TRUE(wait_for_page(*main, start, kWait));
  auto globals =
      eval(*main,
           "return [window.__VELMOR_TARGET__, window.__VELMOR_LANG__, navigator.userAgent,"
           " history.length];");
  ASSERT_TRUE(globals.ok()) << globals.error().text;
  EXPECT_EQ((*globals)[0], start);
  EXPECT_EQ((*globals)[1], "ko");
  EXPECT_EQ((*globals)[2], std::string(kMainWindowUserAgent));
  EXPECT_EQ((*globals)[3], 1);  // the launch screen replaced itself

  EXPECT_TRUE(framework::run_until([&] { return !agenda_calls->empty(); }, kWait));
  ASSERT_EQ(agenda_calls->size(), 1u);
  EXPECT_EQ((*agenda_calls)[0], Json::parse(R"({"events":[{"id":"e1"}],"calendars":2})"));

  // Off the platform the poller stays quiet.
  const auto before = platform.https->requests().size();
  go(*main, "https://other.localhost/");
  framework::run_until([] { return false; }, std::chrono::milliseconds(300));
  const auto requests = platform.https->requests();
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_NE(requests[i], "/desktop/agenda/");
  }
}

}  // namespace
}  // namespace velmor::app
