// The settings, onboarding and clipboard commands through the dispatcher,
// with scripted launch at login, clipboard, tray and meeting-app lists.
#include "app/desktop_settings/settings_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/agenda_state.hpp"
#include "app/commands/utility_commands.hpp"
#include "app/notes_ready.hpp"
#include "app/onboarding/onboarding_commands.hpp"
#include "app/os.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "fake_plugins.hpp"
#include "permission_requests.hpp"
#include "unit/dispatcher_support.hpp"
#include "unit/fake_shell_launcher.hpp"
#include "unit/test_support.hpp"
#include "util/log.hpp"

namespace velmor::app::commands {
namespace {

using testing::Answer;

// Stands in for the installed-application list. Every lookup scans `apps` from the front and stops
// at the first match, so of two entries with the same id the earlier one decides. An id that is
// not in the list gives no meeting name and counts as no browser.
class FakeMeetingApps final : public MeetingAppSource {
 public:
  struct App {
    std::string id, name;
    // Empty means the application is installed but is no meeting application, which keeps it out
    // of the settings view.
    std::optional<std::string> meeting_name;
    bool browser = false;
  };
  std::vector<detect::InstalledApp> list_installed_apps() override {
    std::vector<detect::InstalledApp> out;
    for (const auto& a : apps) out.push_back({a.id, a.name});
    return out;
  }
  std::optional<std::string> meeting_app_name(const detect::InstalledApp& app) override {
    for (const auto& a : apps) {
      // Id and name must both match here, while the browser lookup goes by id alone.
      if (a.id == app.id && a.name == app.name) return a.meeting_name;
    }
    return std::nullopt;
  }
  bool is_browser_app(std::string_view id) override {
    for (const auto& a : apps) {
      if (a.id == id) return a.browser;
    }
    return false;
  }
  // Tests fill this after SetUp. The registered commands share this object, so a change shows in
  // the next command that runs.
  std::vector<App> apps;
};

// Each test gets its own app, fakes, clock and folder, so nothing stored by one test reaches the
// next. Tests script the fakes or the state directly, send a command with run() or set(), then
// look at the answer, the saved file and the tray's counter.
class SettingsCommands : public testing::DispatcherFixture {
 protected:
  // The order matters: plugins and managed states go into the builder before make_app takes it
  // over, and the settings path is set before the first command, so that saves land in the
  // temporary folder.
  void SetUp() override {
    framework::Builder builder;
    builder.plugin(autostart_);
    builder.plugin(clipboard_);
    builder.plugin(tray_);
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<NotesReady>());
    builder.manage(std::make_shared<AgendaState>());
    app_.emplace(make_app(std::move(builder)));
    *state().settings_path.lock() = dir_ / "settings.json";
    // Creates the icon that tray_refreshes() looks up by name, so it has to succeed before any
    // test counts refreshes.
    ASSERT_TRUE(tray::install_tray(app_->handle(), clock_));
    auto registry = std::make_shared<CommandRegistry>();
    registry->bind_state<AppState>("state");
    register_settings_commands(*registry, meeting_apps_);
    OnboardingParts parts;
    // The three answers differ on purpose: two permissions swapped on the way into the status
    // would change its text.
    parts.probe_permissions = [] {
      return PermissionStatus{PermissionState::Granted, PermissionState::Denied,
                              PermissionState::Unknown};
    };
    // Scripts one access request that succeeds and one that fails with a fixed code. The failing
    // one answers for `system_audio`, which lets a test follow the code into the command's answer.
    parts.request_permission = [](const std::string& kind) {
      return request_permission_task(
          kind, AccessRequests{[] { return Status{}; },
                               [] { return Status(fail("speaker_stream_setup_failed")); }});
    };
    register_onboarding_commands(*registry, parts);
    register_utility_commands(*registry);
    // From here on the registry is held as const, so commands are registered above this line.
    registry_ = registry;
  }
  // Ends the app while the fixture's clock, fakes and folder still exist.
  void TearDown() override { app_.reset(); }

  AppState& state() { return app_->handle().state<AppState>(); }
  // Returns a copy and releases the lock at once, so a test can keep it as a snapshot across a
  // command and compare afterwards.
  Settings settings() { return *state().settings.lock(); }
  Answer run(const std::string& command, Json payload = Json::object()) {
    return answer_of(app_->handle(), registry_, command, std::move(payload));
  }
  // Takes any JSON value, not a typed one, so that tests can also send values of the wrong type.
  Answer set(const std::string& key, Json value) {
    return run("desktop_settings_set", {{"key", key}, {"value", std::move(value)}});
  }
  // A running total since the icon was made, including what SetUp caused. Tests read it before a
  // step and compare the difference.
  int tray_refreshes() { return tray_->icon("velmor")->shown().menu_sets; }
  bool saved() { return std::filesystem::exists(dir_ / "settings.json"); }
  // saved() only sees whether the file exists, so a test removes the file before a step to learn
  // whether that step wrote it. Removing a file that is not there is no error.
  void forget_saved() { std::filesystem::remove(dir_ / "settings.json"); }

  app::testing::TempDir dir_;
  VirtualClock clock_;
  // The fakes are shared with the app, which lets a test set errors and read results after the app
  // was built.
  std::shared_ptr<velmor::testing::FakeAutostart> autostart_ =
      std::make_shared<velmor::testing::FakeAutostart>();
  std::shared_ptr<velmor::testing::FakeClipboard> clipboard_ =
      std::make_shared<velmor::testing::FakeClipboard>();
  std::shared_ptr<velmor::testing::FakeTray> tray_ = std::make_shared<velmor::testing::FakeTray>();
  std::shared_ptr<FakeMeetingApps> meeting_apps_ = std::make_shared<FakeMeetingApps>();
  std::optional<framework::App> app_;
  std::shared_ptr<const CommandRegistry> registry_;
};

// The cases run in order on one state, so accepted values add up and later ones replace earlier
// ones: " AEC3 " is stored for `aec_engine`, then the empty text takes its place. The final checks
// depend on this order.
TEST_F(SettingsCommands, ValueRules) {
  struct Case {
    std::string key;
    Json value;
    std::optional<std::string> error;  // none: stored
  };
  // A number of the wrong JSON type gets the same refusal as one outside the choices: 7.0 and "7"
  // fail just as 14 does. Spelling counts differently by key: "System" is refused for
  // `call_audio`, while " AEC3 " with its spaces and capitals passes for `aec_engine`. Keys are
  // matched exactly, and `onboarded` and `lang` cannot be set by this command although they are
  // settings.
  const std::vector<Case> cases = {
      {"backup_days", 30, std::nullopt},
      {"backup_days", 14, "not one of the choices"},
      {"backup_days", 7.0, "not one of the choices"},
      {"backup_days", "7", "not one of the choices"},
      {"backup_days", -1, "not one of the choices"},
      {"remind_before_mins", 0, std::nullopt},
      {"detect_delay_secs", 1, "not one of the choices"},
      {"detect_delay_secs", 10, std::nullopt},
      {"detect_meetings", "true", "expected true or false"},
      {"detect_meetings", false, std::nullopt},
      {"Detect_meetings", false, "unknown setting Detect_meetings"},
      {"onboarded", true, "unknown setting onboarded"},
      {"lang", "en", "unknown setting lang"},
      {"call_audio", "System", "not one of the choices"},
      {"call_audio", "system", std::nullopt},
      {"aec_engine", " AEC3 ", std::nullopt},
      {"aec_engine", "webrtc", "not one of the choices"},
      {"aec_engine", "", std::nullopt},
      {"ignore_app", Json{{"ignored", true}}, "no app"},
      {"ignore_app", Json{{"id", ""}, {"ignored", true}}, "no app"},
      {"ignore_app", Json{{"id", std::string(200, 'a')}, {"ignored", true}}, "no app"},
      {"ignore_app", Json{{"id", "zoom"}}, "expected ignored"},
      {"ignore_app", "zoom", "no app"},
      {"autostart", "yes", "expected true or false"},
  };
  for (const auto& c : cases) {
    // The snapshot, the file removal and the count all have to come before the command, or a
    // refusal could not be told from a change.
    const Settings before = settings();
    forget_saved();
    const int refreshes = tray_refreshes();
    const Answer a = set(c.key, c.value);
    if (c.error) {
      EXPECT_FALSE(a.ok) << c.key << " " << c.value.dump();
      EXPECT_EQ(a.value, *c.error) << c.key << " " << c.value.dump();
      // A refusal leaves no trace: the record is as before, no file is written and the tray is not
      // redrawn.
      EXPECT_EQ(settings(), before) << c.key;
      EXPECT_FALSE(saved()) << c.key;
      EXPECT_EQ(tray_refreshes(), refreshes) << c.key;
    } else {
      EXPECT_TRUE(a.ok) << c.key << " " << a.value.dump();
      EXPECT_TRUE(a.value.is_null());
      EXPECT_TRUE(saved()) << c.key;
      // One accepted value means exactly one menu update, not one per affected part.
      EXPECT_EQ(tray_refreshes(), refreshes + 1) << c.key;
    }
  }
  const Settings s = settings();
  EXPECT_EQ(s.backup_days, 30u);
  EXPECT_EQ(s.remind_before_mins, 0u);
  EXPECT_EQ(s.detect_delay_secs, 10u);
  EXPECT_FALSE(s.detect_meetings);
  EXPECT_EQ(s.call_audio, "system");
  EXPECT_EQ(s.aec_engine, "");
  // The only autostart case sends a text, so the command has to refuse it before the plugin is
  // asked to switch.
  EXPECT_EQ(autostart_->switches, 0);
}

// Ids are compared without regard to letter case. Ignoring "Zoom.Us" first drops "zoom.us" and
// "ZOOM.US", then appends the new spelling, which leaves "slack", "Zoom.Us". Taking it back with a
// third spelling leaves "slack" alone.
TEST_F(SettingsCommands, IgnoringAnAppReplacesEverySpellingOfIt) {
  // Written straight into the record, since the command itself would not leave two spellings side
  // by side.
  state().settings.lock()->ignored_apps = {"zoom.us", "slack", "ZOOM.US"};
  ASSERT_TRUE(set("ignore_app", {{"id", "Zoom.Us"}, {"ignored", true}}).ok);
  EXPECT_EQ(settings().ignored_apps, (std::vector<std::string>{"slack", "Zoom.Us"}));
  ASSERT_TRUE(set("ignore_app", {{"id", "zoom.us"}, {"ignored", false}}).ok);
  EXPECT_EQ(settings().ignored_apps, std::vector<std::string>{"slack"});
  // The longest id tried that is accepted; ValueRules shows that 200 characters are refused.
  ASSERT_TRUE(set("ignore_app", {{"id", std::string(199, 'a')}, {"ignored", true}}).ok);
}

// Launch at login is kept by the plugin and not in the settings record, so a switch writes no
// file.
TEST_F(SettingsCommands, AutostartSwitchesLaunchAtLoginWithoutTouchingTheSettings) {
  forget_saved();
  ASSERT_TRUE(set("autostart", true).ok);
  EXPECT_TRUE(autostart_->enabled);
  EXPECT_FALSE(saved());
  // The plugin's text has to reach the caller unchanged. The onboarding command treats the same
  // failure differently and still answers with success.
  autostart_->switch_error = "Could not write /x/app.velmor.desktop: Permission denied";
  const Answer failed = set("autostart", false);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Could not write /x/app.velmor.desktop: Permission denied");
}

// Expected order: meeting applications, then browsers, then the user's own entries. Notes has no
// meeting name and drops out, and "zoom-2" drops out because its display name is taken. Of the
// custom entries only "obs" stays: "US.ZOOM.XOS" repeats a listed id in another letter case, and
// "OBS" repeats "obs".
TEST_F(SettingsCommands, TheSettingsViewListsMeetingAppsInTheirOrder) {
  meeting_apps_->apps = {
      {"us.zoom.xos", "zoom.us", "zoom"},   {"chrome", "Google Chrome", "Chrome", true},
      {"notes", "Notes", std::nullopt},     {"discord", "Discord", "Discord"},
      {"zoom-2", "Zoom Workplace", "zoom"},  // the same display name: the first wins
  };
  {
    // The inner block gives the lock back before the command below needs the settings.
    auto s = state().settings.lock();
    s->custom_apps = {{"US.ZOOM.XOS", "Zoom again"}, {"obs", "OBS"}, {"OBS", "OBS twice"}};
    s->ignored_apps = {"CHROME", "obs"};
    s->lang = "ko";
  }
  autostart_->enabled = true;
  const Answer a = run("desktop_settings_get");
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> keys;
  // Collected in the order of the answer, because the positions of the keys are checked as well as
  // their names.
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  // 23 settings fields at positions 0 to 22, then three values that are not in the record. A new
  // settings field shifts these numbers.
  ASSERT_EQ(keys.size(), 26u);
  EXPECT_EQ(keys.front(), "lang");
  EXPECT_EQ(keys[22], "aec_engine");
  EXPECT_EQ((std::vector<std::string>{keys[23], keys[24], keys[25]}),
            (std::vector<std::string>{"autostart", "apps", "version"}));
  EXPECT_EQ(a.value["lang"], "ko");
  // An unset path is sent as null, not left out.
  EXPECT_TRUE(a.value["last_path"].is_null());
  EXPECT_EQ(a.value["autostart"], true);
  EXPECT_EQ(a.value["version"], "0.7.5");
  EXPECT_EQ(a.value["apps"].dump(),
            R"([{"id":"discord","name":"Discord","browser":false,"ignored":false,"custom":false},)"
            R"({"id":"us.zoom.xos","name":"zoom","browser":false,"ignored":false,"custom":false},)"
            R"({"id":"chrome","name":"Chrome","browser":true,"ignored":true,"custom":false},)"
            R"({"id":"obs","name":"OBS","browser":false,"ignored":true,"custom":true}])");

  // `enabled` is still true here, so the false below comes from the failed query: a state that
  // cannot be read is shown as off, and the view still answers.
  autostart_->query_error = "unreadable";
  EXPECT_EQ(run("desktop_settings_get").value["autostart"], false);
  state().degraded = true;
  EXPECT_FALSE(run("desktop_settings_get").value.contains("degraded"));
}

// Uses the system's own source instead of the fake, with desktop entries written for the test. The
// ids in the view are the file names without their ending, so "zoom.desktop" is listed as "zoom".
TEST_F(SettingsCommands, TheSettingsViewListsTheInstalledMeetingApps) {
  // Declared before the two variables that point into it, so it is destroyed after them.
  app::testing::TempDir data;
  app::testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  // Points to a folder that does not exist, which keeps applications installed on the test machine
  // out of the list.
  app::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (data.path() / "none").string());
  std::filesystem::create_directories(data.path() / "applications");
  auto entry = [&](const std::string& file, const std::string& name, const std::string& exec) {
    app::testing::write_file(
        data.path() / "applications" / file,
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + " %U\n");
  };
  entry("firefox.desktop", "Firefox", "/usr/lib/firefox/firefox");
  entry("zoom.desktop", "Zoom Workplace", "/opt/zoom/zoom");
  entry("notes.desktop", "Notes", "/usr/bin/gnome-notes");
  auto registry = std::make_shared<CommandRegistry>();
  register_settings_commands(*registry, system_meeting_app_source());
  const Answer a = answer_of(app_->handle(), registry, "desktop_settings_get", Json::object());
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& app : a.value["apps"]) {
    listed.emplace_back(app["id"].get<std::string>(), app["browser"].get<bool>());
  }
  // Meeting applications before browsers; an application that is neither
  // is not listed.
  EXPECT_EQ(listed,
            (std::vector<std::pair<std::string, bool>>{{"zoom", false}, {"firefox", true}}));
}

// The cases build on each other. "zh-Hans" is stored as "zh" and saved; sending it again changes
// nothing and writes nothing. "ZH" is not recognised and falls back to "en", which differs from
// "zh" and is saved, while "pt-BR" then gives "en" again and is not. A null member leaves the
// stored value alone.
TEST_F(SettingsCommands, ContextKeepsTheLanguageAndARestorablePath) {
  struct Case {
    Json payload;
    std::optional<std::string> lang;
    std::optional<std::string> last_path;
    bool saves;
    // Separate from `saves` because a new path is written to the file without touching the tray;
    // only a language change does both.
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {{{"lang", "zh-Hans"}}, "zh", std::nullopt, true, true},
      {{{"lang", "zh-Hans"}}, "zh", std::nullopt, false, false},  // unchanged
      {{{"lang", "ZH"}}, "en", std::nullopt, true, true},
      {{{"lang", "pt-BR"}}, "en", std::nullopt, false, false},
      {{{"lang", ""}}, "en", std::nullopt, false, false},
      {{{"lastPath", "/desktop/welcome/"}}, "en", std::nullopt, false, false},
      {{{"lastPath", "/notes/7"}}, "en", "/notes/7", true, false},
      {{{"lang", "en"}, {"lastPath", "/notes/7"}}, "en", "/notes/7", false, false},
      {{{"lang", nullptr}, {"lastPath", nullptr}}, "en", "/notes/7", false, false},
  };
  for (const auto& c : cases) {
    forget_saved();
    const int refreshes = tray_refreshes();
    const Answer a = run("app_set_context", c.payload);
    EXPECT_TRUE(a.ok && a.value.is_null()) << c.payload.dump();
    EXPECT_EQ(settings().lang, c.lang) << c.payload.dump();
    EXPECT_EQ(settings().last_path, c.last_path) << c.payload.dump();
    EXPECT_EQ(saved(), c.saves) << c.payload.dump();
    EXPECT_EQ(tray_refreshes(), refreshes + (c.refreshes ? 1 : 0)) << c.payload.dump();
  }
}

TEST_F(SettingsCommands, TheDegradedFlagShowsInTheTrayOnly) {
  const int refreshes = tray_refreshes();
  ASSERT_TRUE(run("app_set_degraded", {{"degraded", true}}).ok);
  EXPECT_TRUE(state().degraded.load());
  EXPECT_EQ(tray_refreshes(), refreshes + 1);
  // A text is refused, not read as true.
  EXPECT_FALSE(run("app_set_degraded", {{"degraded", "yes"}}).ok);
}

// The steps share one state: the switches set in the middle are what the second status reports
// near the end.
TEST_F(SettingsCommands, OnboardingStatusRequestsAndSwitches) {
  state().settings.lock()->lang = "vi";
  Answer status = run("onboarding_status");
  ASSERT_TRUE(status.ok);
  // Compared as text, so the order of the members is fixed too.
  EXPECT_EQ(status.value.dump(),
            R"({"lang":"vi","microphone":"granted","system_audio":"denied",)"
            R"("accessibility":"unknown","autostart":false,"detect_meetings":true})");

  struct Request {
    std::string kind;
    Json answer;
    bool ok;
  };
  const Request requests[] = {{"microphone", nullptr, true},
                              {"accessibility", nullptr, true},
                              {"system_audio", "speaker_stream_setup_failed", false},
                              {"Microphone", "unknown permission Microphone", false}};
  // Success answers null and failure answers with the error text. Kinds are matched exactly, so
  // "Microphone" is unknown and is named in the message as it was sent.
  for (const auto& r : requests) {
    const Answer a = run("onboarding_request", {{"kind", r.kind}});
    EXPECT_EQ(a.ok, r.ok) << r.kind;
    EXPECT_EQ(a.value, r.answer) << r.kind;
  }
  EXPECT_TRUE(run("onboarding_open_settings", {{"kind", "system_audio"}}).value.is_null());

  forget_saved();
  int refreshes = tray_refreshes();
  ASSERT_TRUE(run("onboarding_set", {{"key", "detect"}, {"on", false}}).ok);
  EXPECT_TRUE(saved());
  EXPECT_EQ(tray_refreshes(), refreshes + 1);
  forget_saved();
  // This command knows the switch as "detect" only. The settings field's own name is answered with
  // success but stores nothing, so the value stays false from the step above.
  ASSERT_TRUE(run("onboarding_set", {{"key", "detect_meetings"}, {"on", true}}).ok);
  EXPECT_FALSE(saved());
  EXPECT_FALSE(settings().detect_meetings);

  autostart_->switch_error = "denied";
  refreshes = tray_refreshes();
  // A failed switch is not reported to the caller, and the tray is still refreshed.
  const Answer switched = run("onboarding_set", {{"key", "autostart"}, {"on", true}});
  EXPECT_TRUE(switched.ok && switched.value.is_null());
  EXPECT_EQ(tray_refreshes(), refreshes + 1);
  autostart_->query_error = "unreadable";
  status = run("onboarding_status");
  EXPECT_EQ(status.value["autostart"], false);
  EXPECT_EQ(status.value["detect_meetings"], false);

  // Finishing twice writes the file both times, even though the second run finds `onboarded`
  // already true.
  for (int i = 0; i < 2; ++i) {
    forget_saved();
    ASSERT_TRUE(run("onboarding_done").ok);
    EXPECT_TRUE(saved());
    EXPECT_TRUE(settings().onboarded);
  }
}

// The command answers null whether or not anything opened, so the test reads the launcher's
// records and the log instead.
TEST_F(SettingsCommands, OnboardingOpensTheSoundSettingsForTheMicrophoneOnly) {
  auto launcher = std::make_shared<app::testing::RecordingLauncher>();
  ScopedShellLauncher scoped(launcher);
  log::Capture logs;
  // The desktop's own panel when there is one, else a mixer that is there.
  const auto& known = sound_settings_applications();
  // With fewer than two entries, front and back would be the same application and the preference
  // could not be seen.
  ASSERT_GE(known.size(), 2u);
  // Listed back to front on purpose: the first entry of `known` has to win by its place there, not
  // by its place among the installed ones.
  launcher->installed = {known.back(), known.front()};
  EXPECT_TRUE(run("onboarding_open_settings", {{"kind", "microphone"}}).value.is_null());
  launcher->installed = {known.back()};
  EXPECT_TRUE(run("onboarding_open_settings", {{"kind", "microphone"}}).value.is_null());
  EXPECT_EQ(launcher->applications, (std::vector<std::string>{known.front(), known.back()}));
  EXPECT_EQ(logs.count("could not open the sound settings"), 0u);

  // Nothing else opens anything; with nothing installed, the log says so.
  launcher->applications.clear();
  // Both records are emptied so that the checks below see only the later calls.
  launcher->tried_applications.clear();
  for (const char* kind : {"system_audio", "accessibility", "Microphone", ""}) {
    EXPECT_TRUE(run("onboarding_open_settings", {{"kind", kind}}).value.is_null()) << kind;
  }
  EXPECT_TRUE(launcher->tried_applications.empty());
  launcher->installed.clear();
  EXPECT_TRUE(run("onboarding_open_settings", {{"kind", "microphone"}}).value.is_null());
  // Every known application is tried, in order, before the warning is logged.
  EXPECT_EQ(launcher->tried_applications, known);
  auto warned = logs.find("could not open the sound settings");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->level, log::Level::Warn);
  EXPECT_EQ(warned->field("error"), "no sound settings application is installed");
  EXPECT_TRUE(launcher->targets.empty());
}

TEST_F(SettingsCommands, CopyTextGoesThroughTheClipboardPlugin) {
  // The accented letter, the space and the line end at the tail must arrive as sent, without
  // trimming.
  const Answer copied = run("app_copy_text", {{"text", "velmor \u00e9 \n"}});
  EXPECT_TRUE(copied.ok && copied.value.is_null());
  EXPECT_EQ(clipboard_->text, "velmor \u00e9 \n");
  clipboard_->error = "the system clipboard is not available";
  const Answer refused = run("app_copy_text", {{"text", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "the system clipboard is not available");
  EXPECT_FALSE(run("app_copy_text", {{"text", 3}}).ok);
}

}  // namespace
}  // namespace velmor::app::commands
