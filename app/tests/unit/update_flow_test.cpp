// The update flow over a scripted updater, scripted windows and a virtual
// clock.
#include <gtest/gtest.h>

#include "app/detect/detect_state.hpp"
#include "app/state.hpp"
#include "app/update_state.hpp"
#include "app/updater/update_flow.hpp"
#include "eventually.hpp"
#include "fake_link_plugins.hpp"
#include "framework/event_loop.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/recorded_update_cards.hpp"
#include "unit/stored_recording.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using audio_plugin::testing::eventually;
using Script = velmor::testing::FakeUpdaterPlugin::Script;

using testing::RecordedCards;
using testing::stored_recording;

// Fixture for the update flow. Tests script the updater, set the app's state, then run either one
// pass of the automatic task or an entry point such as a menu check, and read the result from the
// recording fakes. Time moves only when a test advances the clock, so six hours cost nothing. The
// fakes' records add up over a whole test; changing the script does not reset them.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.plugin(updater_);
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<UpdateState>());
    builder.manage(std::make_shared<DetectState>());
    // The casts pass the fakes as pointers to their interfaces, so a type deduced from the
    // argument is UpdateCards or AppWindows, not the fake's own.
    builder.manage(std::shared_ptr<UpdateCards>(cards_));
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    windows_->add("main", "https://app.velmor.example/");
    // The task's start is the current virtual time, so a pass without a delay counts as 0 s after
    // the start.
    task_.emplace(clock_.now(), clock_, env_);
  }
  void TearDown() override {
    // Must come before the reset: a check still waiting on the virtual clock wakes only when the
    // clock is advanced.
    clock_.advance(2min);  // a menu check's minute ends
    app_.reset();
  }

  framework::AppHandle app() { return app_->handle(); }
  UpdateState& state() { return app().state<UpdateState>(); }
  void set_auto_update(bool on) { app().state<AppState>().settings.lock()->auto_update = on; }
  void record(bool on) {
    *app().state<AppState>().recording.lock() =
        on ? stored_recording() : std::unique_ptr<audio_plugin::ActiveRecording>();
  }
  void meeting(bool on) {
    auto record = app().state<DetectState>().record.lock();
    // Clearing first makes each call set the whole list, so a meeting from an earlier case cannot
    // linger.
    record->active_apps.clear();
    if (on) record->active_apps.insert("zoom");
  }
  // One pass after `later` of virtual time; the cards it posted.
  std::vector<std::string> pass(Duration later = 0s) {
    // Delays add up over successive calls, as the clock is never set back.
    clock_.advance(later);
    cards_->posted.clear();
    task_->run_pass(app());
    // The condition is never true, so the event loop runs for the full 20 ms of real time. That
    // lets a test expect that no card came, not only that one did.
    framework::run_until([] { return false; }, 20ms);  // the posted cards
    std::lock_guard g(cards_->m);
    return cards_->posted;
  }

  // Members are destroyed in reverse order, so the task and the app go before the clock,
  // environment and fakes they were built with. Keep those two last.
  VirtualClock clock_;
  system::EnvLookup env_ =
      system::fixed_environment({{"VELMOR_URL", "https://app.velmor.localhost/base/?q#f"}});
  std::shared_ptr<velmor::testing::FakeUpdaterPlugin> updater_ =
      std::make_shared<velmor::testing::FakeUpdaterPlugin>();
  std::shared_ptr<RecordedCards> cards_ = std::make_shared<RecordedCards>();
  std::shared_ptr<testing::FakeAppWindows> windows_ = std::make_shared<testing::FakeAppWindows>();
  std::optional<framework::App> app_;
  std::optional<AutomaticUpdate> task_;
};

using Strings = std::vector<std::string>;

TEST_F(UpdateFlow, ChecksAtOnceThenEverySixHoursAndDownloadsEachVersionOnce) {
  updater_->script(Script().offer("0.8.0"));
  EXPECT_EQ(pass(), Strings{"update 0.8.0"});
  // The endpoint lies on the platform's origin, whatever the base's path.
  EXPECT_EQ(updater_->record().endpoints,
            Strings{"https://app.velmor.localhost/desktop/update/{{target}}/{{arch}}/"
                    "{{current_version}}?bundle={{bundle_type}}"});
  // Fewer than 90 s after the start the shown window does not hold it back.
  EXPECT_EQ(updater_->record().downloads, Strings{"0.8.0"});
  EXPECT_EQ(updater_->record().installs, Strings{"0.8.0"});
  EXPECT_EQ(updater_->record().restarts, 1);
  EXPECT_EQ(updater_->record().checks, 2);  // the check, and the download step's own

  // Later passes only try to install until six hours have passed.
  EXPECT_TRUE(pass(kUpdateCheckEvery - 1s).empty());
  EXPECT_EQ(updater_->record().checks, 2);
  EXPECT_EQ(pass(1s), Strings{"update 0.8.0"});
  EXPECT_EQ(updater_->record().checks, 4);
}

TEST_F(UpdateFlow, TheSameVersionIsDownloadedOnceWhileItWaitsToBeInstalled) {
  windows_->hide("main");
  record(true);
  updater_->script(Script().offer("0.8.0"));
  EXPECT_TRUE(pass().empty());  // a recording holds the card back
  EXPECT_TRUE(pass(kUpdateCheckEvery).empty());
  EXPECT_EQ(updater_->record().downloads, Strings{"0.8.0"});
  updater_->script(Script().offer("0.8.1"));
  // The newer version replaces the held one, which is why only 0.8.1 is installed below and 0.8.0
  // never is.
  pass(kUpdateCheckEvery);
  EXPECT_EQ(updater_->record().downloads, (Strings{"0.8.0", "0.8.1"}));
  EXPECT_TRUE(updater_->record().installs.empty());
  // With the window hidden, the recording was the only thing holding the install back.
  record(false);
  pass(kUpdatePassEvery);
  EXPECT_EQ(updater_->record().installs, Strings{"0.8.1"});
}

TEST_F(UpdateFlow, AFailedCheckKeepsTheVersionOnOffer) {
  set_auto_update(false);
  updater_->script(Script().offer("0.8.0"));
  EXPECT_EQ(pass(), Strings{"update 0.8.0"});
  log::Capture logs;
  updater_->script(Script().fail_check("host unreachable"));
  // The failed check posts the card again from the offer kept in the state, not from an answer of
  // the endpoint.
  EXPECT_EQ(pass(kUpdateCheckEvery), Strings{"update 0.8.0"});
  auto failed = logs.find("update check failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, log::Level::Info);
  EXPECT_EQ(failed->field("error"), "host unreachable");
  // auto_update off: no download, no install.
  EXPECT_TRUE(updater_->record().downloads.empty());
  EXPECT_TRUE(updater_->record().installs.empty());
  // A check that finds nothing takes the offer back.
  updater_->script(Script());
  EXPECT_TRUE(pass(kUpdateCheckEvery).empty());
  EXPECT_FALSE(*state().available_version.lock());
}

TEST_F(UpdateFlow, ADeferredVersionGetsNoCardButIsStillInstalled) {
  windows_->hide("main");
  // The deferral names one version: it silences the card for 0.8.0, but neither the install nor
  // the card for 0.8.1.
  defer_update(app(), "0.8.0");
  updater_->script(Script().offer("0.8.0"));
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(updater_->record().installs, Strings{"0.8.0"});
  updater_->script(Script().offer("0.8.1"));
  EXPECT_EQ(pass(kUpdateCheckEvery), Strings{"update 0.8.1"});  // a newer one is offered
}

TEST_F(UpdateFlow, QuietMomentsDecideWhenTheDownloadIsInstalled) {
  struct Case {
    std::string name;
    bool recording;
    bool meeting;
    bool shown;
    Duration since_start;
    bool installs;
  };
  // Each refusing case has a single reason to refuse. The recording and meeting cases hide the
  // window and start at 0 s, so nothing else can hold the install back. The 89 s and 90 s pair
  // pins the limit for a shown window: 90 s is already too late.
  const std::vector<Case> cases = {
      {"shown, 89 s after the start", false, false, true, 89s, true},
      {"shown, 90 s after the start", false, false, true, 90s, false},
      {"hidden, long after the start", false, false, false, 10h, true},
      {"recording", true, false, false, 0s, false},
      {"meeting application active", false, true, false, 0s, false},
  };
  for (const auto& c : cases) {
    *state().downloaded_update.lock() =
        DownloadedUpdate{{"0.8.0", "", "", "", "", std::nullopt},
                         std::make_shared<framework::VerifiedPackage>("/nonexistent/p")};
    record(c.recording);
    meeting(c.meeting);
    if (c.shown) {
      windows_->show("main");
    } else {
      windows_->hide("main");
    }
    // Moving the start into the past ages the task without touching the clock. A new task per case
    // also makes its first check due at once.
    AutomaticUpdate task(clock_.now() - c.since_start, clock_, env_);
    const size_t before = updater_->record().installs.size();
    // The first pass checks; the endpoint offers nothing, so only the held
    // package is in question.
    task.run_pass(app());
    EXPECT_EQ(updater_->record().installs.size() - before, c.installs ? 1u : 0u) << c.name;
    // An install takes the package out of the state, hence the refill per case. Where the install
    // is refused, this also shows that a check without an offer leaves the held package alone.
    EXPECT_EQ(state().downloaded_update.lock()->has_value(), !c.installs) << c.name;
  }
}

TEST_F(UpdateFlow, AFailedInstallDropsThePackage) {
  windows_->hide("main");
  updater_->script(Script().offer("0.8.0").fail_install("disk full"));
  // The capture has to exist before the pass, or the warning would be missed.
  log::Capture logs;
  pass();
  auto failed = logs.find("automatic update failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, log::Level::Warn);
  EXPECT_EQ(failed->field("error"), "disk full");
  EXPECT_FALSE(*state().downloaded_update.lock());
  EXPECT_EQ(updater_->record().restarts, 0);
}

TEST_F(UpdateFlow, TheMenuCheckShowsEachOutcome) {
  struct Case {
    Script script;
    std::string card;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {{}, "update_info latest " + running_version_text(), "update_latest"},
      {Script().fail_check("timed out"), "update_info failed " + running_version_text(),
       "update_failed"},
      {Script().fail_build("the update endpoint must use https"),
       "update_info failed " + running_version_text(), "update_failed"},
      {Script().offer("0.8.0"), "update 0.8.0", std::nullopt},
  };
  record(true);  // a recording does not hold the menu's card back
  for (const auto& c : cases) {
    updater_->script(c.script);
    {
      std::lock_guard g(cards_->m);
      cards_->posted.clear();
    }
    // The check waits on the virtual clock before it ends, so it runs on another thread while this
    // one drives the event loop and the clock.
    app().runtime().spawn_blocking<bool>(
        [this] {
          check_for_updates_task(app(), clock_, env_);
          return true;
        },
        [](Result<bool>) {});
    ASSERT_TRUE(framework::run_until(
        [&] {
          std::lock_guard g(cards_->m);
          return !cards_->posted.empty();
        },
        2s));
    EXPECT_EQ(cards_->posted, Strings{c.card});
    EXPECT_TRUE(eventually([&] { return *state().update_status_key.lock() == c.status; }));
    // A minute later the status is cleared.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(kUpdatePassEvery);
    // Clearing also keeps the cases apart. Two in a row expect update_failed, and a leftover key
    // would let the second pass without setting its own.
    EXPECT_TRUE(eventually([&] { return !*state().update_status_key.lock(); }));
  }
}

TEST_F(UpdateFlow, InstallingFromTheCardDuringARecordingOnlyShowsTheWindow) {
  updater_->script(Script().offer("0.8.0"));
  record(true);
  // Drops the operations recorded so far, so the exact list below holds only what the install
  // request did.
  windows_->clear();
  install_update_now(app(), clock_, env_);
  EXPECT_EQ(windows_->operations(), (Strings{"main: unminimize", "main: show", "main: focus"}));
  // The recording is noticed before the endpoint is asked, so no check is counted and no status is
  // set.
  EXPECT_EQ(updater_->record().checks, 0);
  EXPECT_FALSE(*state().update_status_key.lock());

  record(false);
  install_update_now(app(), clock_, env_);
  EXPECT_TRUE(eventually([&] { return updater_->record().restarts == 1; }));
  EXPECT_EQ(updater_->record().downloads, Strings{"0.8.0"});

  log::Capture logs;
  // The install does its own check and does not rely on an earlier offer; with nothing offered it
  // ends in an error.
  updater_->script(Script());
  install_update_now(app(), clock_, env_);
  EXPECT_TRUE(eventually([&] { return logs.count("update failed") == 1; }));
  EXPECT_EQ(logs.find("update failed")->field("error"), "no update");
}

TEST_F(UpdateFlow, TheUpdateCardsAnswersReachTheFlow) {
  auto actions = update_card_actions();
  actions->defer_update(app(), "0.8.0");
  EXPECT_EQ(*state().deferred_version.lock(), std::optional<std::string>("0.8.0"));
  // The card's action takes neither clock nor environment from the test. The recording stops it at
  // showing the window, before any check.
  record(true);
  windows_->clear();
  actions->install_update_now(app());
  EXPECT_EQ(windows_->operations(), (Strings{"main: unminimize", "main: show", "main: focus"}));
  EXPECT_EQ(updater_->record().checks, 0);
}

}  // namespace
}  // namespace velmor::app
