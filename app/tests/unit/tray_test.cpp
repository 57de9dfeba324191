// The tray icon on a scripted tray: what the setup step creates, what a
// refresh shows for the shared state, and the refresher in virtual time.
#include "app/tray/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/agenda_state.hpp"
#include "app/notes_ready.hpp"
#include "app/recording.hpp"
#include "app/recovery/note_end.hpp"
#include "app/state.hpp"
#include "eventually.hpp"
#include "fake_plugins.hpp"
#include "recording_fakes.hpp"
#include "velmor-audio/recording.hpp"

namespace velmor::app::tray {
namespace {

using namespace std::chrono_literals;
using audio_plugin::testing::eventually;
using velmor::testing::FakeTray;

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.plugin(tray_);
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<NotesReady>());
    builder.manage(std::make_shared<AgendaState>());
    builder.manage(std::make_shared<RecordingNeighbours>());
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    lock_part(state().settings, "settings")->lang = "en";
  }
  void TearDown() override {
    // A recording's capture stops before its fakes go; the refresher stops
    // with the application, before the clock goes.
    if (app_) (void)audio_plugin::end_recording(std::move(*state().recording.lock()));
    app_.reset();
    // The test ends the way the program does: with the exit's wait for every
    // stopped recording's threads.
    wait_for_late_threads();
  }

  framework::AppHandle app() { return app_->handle(); }
  AppState& state() { return app().state<AppState>(); }
  std::shared_ptr<velmor::testing::FakeTrayIcon> icon() { return tray_->icon("velmor"); }

  // A recording as the slot keeps it, without a capture behind it.
  void start_recording() {
    *state().recording.lock() = std::make_unique<audio_plugin::ActiveRecording>(
        "Test Mic", audio_plugin::RecordingStart{1, clock_.now()});
  }
  // A recording whose microphone lane fails at once.
  void start_recording_with_failing_mic() {
    fake_.stream->mic_fails = true;
    auto slot = state().recording.lock();
    ASSERT_TRUE(audio_plugin::audio_start(
        *slot, {}, std::nullopt, fake_.platform(), [](std::vector<uint8_t>) {}, std::nullopt,
        std::nullopt));
  }

  VirtualClock clock_;
  audio_plugin::testing::FakePlatform fake_;
  std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
  std::optional<framework::App> app_;
};

TEST_F(Tray, TheSetupStepCreatesTheIconAndFillsTheRecordingsHook) {
  ASSERT_TRUE(install_tray(app(), clock_));
  auto created = icon();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->options().tooltip, "Velmor");
  EXPECT_EQ(created->options().menu.front().id, "record");
  EXPECT_EQ(created->shown().menu_sets, 1);  // the first refresh

  // A recording's start refreshes the tray through the recording's hook.
  start_recording();
  velmor::app::refresh_tray(app());
  EXPECT_EQ(icon()->shown().menu.front().id, "status");
  EXPECT_FALSE(install_tray(app(), clock_));  // the id is taken
}

TEST_F(Tray, RefreshShowsTheSharedState) {
  ASSERT_TRUE(install_tray(app(), clock_));
  *app().state<NotesReady>().ready_note.lock() = ReadyNote{"Roadmap", "/notes/9"};
  {
    auto agenda = app().state<AgendaState>().agenda.lock();
    Event e;
    e.id = "ev1";
    e.name = "Standup";
    e.start = clock_.system_now() + 4min + 10s;
    e.end = e.start + 15min;
    agenda->events = {e};
  }
  refresh_tray(app(), clock_);
  auto shown = icon()->shown();
  EXPECT_EQ(shown.menu[0].id, "note_ready");
  EXPECT_EQ(shown.title, "Standup \u2022 in 5 min");

  start_recording();
  clock_.advance(61s);
  refresh_tray(app(), clock_);
  shown = icon()->shown();
  EXPECT_EQ(shown.title, "1:01");
  EXPECT_EQ(shown.menu[2].text, "\u25cf Taking notes \u00b7 1:01");

  lock_part(state().settings, "settings")->menu_bar_title = false;
  refresh_tray(app(), clock_);
  EXPECT_EQ(icon()->shown().title, "");
}

TEST_F(Tray, PicturesAreTheYellowGlyphsOfTheState) {
  const auto idle = tray_icon_image(app());
  EXPECT_EQ(idle.width, 44u);
  EXPECT_EQ(idle.height, 44u);
  ASSERT_EQ(idle.rgba.size(), 44u * 44 * 4);
  size_t opaque = 0;
  for (size_t i = 0; i < idle.rgba.size(); i += 4) {
    EXPECT_EQ(idle.rgba[i], 250);
    EXPECT_EQ(idle.rgba[i + 1], 198);
    EXPECT_EQ(idle.rgba[i + 2], 100);
    opaque += idle.rgba[i + 3] == 255;
  }
  EXPECT_GT(opaque, 500u);  // a glyph, not an empty picture

  state().degraded = true;
  EXPECT_EQ(tray_icon_image(app()), idle);  // idle whatever the flags say
  start_recording();
  state().degraded = false;
  const auto recording = tray_icon_image(app());
  EXPECT_NE(recording, idle);
  state().degraded = true;
  const auto warning = tray_icon_image(app());
  EXPECT_NE(warning, recording);
  EXPECT_NE(warning, idle);
  state().degraded = false;
  start_recording_with_failing_mic();
  EXPECT_TRUE(eventually([&] { return tray_icon_image(app()) == warning; }));
}

TEST_F(Tray, VisibilityFollowsTheSwitchesAndTheRecording) {
  ASSERT_TRUE(install_tray(app(), clock_));
  {
    auto settings = lock_part(state().settings, "settings");
    settings->show_tray = false;
    settings->show_in_dock = true;
  }
  refresh_tray(app(), clock_);
  EXPECT_FALSE(icon()->shown().visible);
  start_recording();
  refresh_tray(app(), clock_);
  EXPECT_TRUE(icon()->shown().visible);
}

TEST_F(Tray, TheRefresherSetsTheTitleEverySecondOnlyWhileRecording) {
  ASSERT_TRUE(install_tray(app(), clock_));
  auto* refresher = app().try_state<TrayRefresher>();
  ASSERT_TRUE(refresher);
  auto tick = [&](unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_TRUE(clock_.wait_for_waiters(1));
      const unsigned before = refresher->ticks();
      clock_.advance(kRefreshTick);
      ASSERT_TRUE(eventually([&] { return refresher->ticks() > before; }));
    }
  };
  const auto at_start = icon()->shown();
  tick(14);
  EXPECT_EQ(icon()->shown().title_sets, at_start.title_sets);  // idle: nothing yet
  tick(1);
  EXPECT_EQ(icon()->shown().title_sets, at_start.title_sets + 1);
  EXPECT_EQ(icon()->shown().menu_sets, at_start.menu_sets);  // idle: title only

  start_recording();
  tick(1);
  auto shown = icon()->shown();
  EXPECT_EQ(shown.title_sets, at_start.title_sets + 2);
  EXPECT_EQ(shown.title, "0:01");
  tick(14);  // tick 30 rebuilds the menu
  shown = icon()->shown();
  EXPECT_EQ(shown.title_sets, at_start.title_sets + 16 + 1);
  EXPECT_EQ(shown.menu_sets, at_start.menu_sets + 1);
  EXPECT_EQ(shown.title, "0:15");
}

TEST_F(Tray, WithoutAnIconNothingHappens) {
  refresh_tray(app(), clock_);  // no icon yet: no failure
  EXPECT_FALSE(icon());
}

}  // namespace
}  // namespace velmor::app::tray
