// Window events, the page's health ping and its watchdog, and the quit
// waiter, on scripted windows and a virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/actions/page_actions.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/floater/recorder_flags.hpp"
#include "app/health.hpp"
#include "app/recording.hpp"
#include "app/recovery/health_commands.hpp"
#include "app/recovery/note_end.hpp"
#include "app/recovery/window_events.hpp"
#include "app/state.hpp"
#include "eventually.hpp"
#include "framework/event_loop.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/stepped_clock.hpp"
#include "unit/stored_recording.hpp"
#include "unit/test_support.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using audio_plugin::testing::eventually;
using framework::Json;
using framework::WindowEvent;
using framework::WindowEventKind;
using ::testing::ElementsAre;

const std::string kPlatformPage = "https://app.velmor.localhost/notes/42?x=1#top";

using testing::stored_recording;

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    env_home_ = std::make_unique<testing::ScopedEnv>("VELMOR_URL", "https://app.velmor.localhost/");
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<Health>());
    builder.manage(std::make_shared<NativeStops>());
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    windows_->add("main", kPlatformPage);
    app().listen(std::string(kPageActionEvent), [this](const Json& payload) {
      std::lock_guard g(m_);
      actions_.push_back(payload["action"].get<std::string>());
    });
  }
  void TearDown() override {
    clock_.virtual_clock().advance(10min);
    EXPECT_TRUE(eventually([&] { return clock_.waiters() == 0; }));
    app_.reset();
  }

  framework::AppHandle app() { return app_->handle(); }
  Health& health() { return app().state<Health>(); }
  void event(const std::string& label, WindowEvent e) {
    on_window_event(app(), framework::Window(nullptr, label), e, clock_);
  }
  void focus_main() {
    WindowEvent e(WindowEventKind::Focused);
    e.focused = true;
    event("main", e);
  }
  std::vector<std::string> evals() {
    std::vector<std::string> out;
    for (const auto& op : windows_->operations()) {
      if (op.starts_with("main: eval ")) out.push_back(op.substr(11));
    }
    return out;
  }
  std::vector<std::string> navigations() {
    std::vector<std::string> out;
    for (const auto& op : windows_->operations()) {
      if (op.starts_with("main: navigate ")) out.push_back(op.substr(15));
    }
    return out;
  }
  void advance(Duration d) { clock_.virtual_clock().advance(d); }
  // Lets the watchdog of the ping just sent decide (3 s later). The watchdog
  // acts after its wait has ended, so what it does is waited for through
  // `decided`, when it does something.
  void let_watchdog_decide(const std::function<bool()>& decided = {}) {
    ASSERT_TRUE(clock_.virtual_clock().wait_for_waiters(1));
    advance(kPageAnswerWait);
    ASSERT_TRUE(eventually([&] { return clock_.waiters() == 0; }));
    if (decided) {
      ASSERT_TRUE(eventually(decided));
    }
  }
  std::function<bool()> navigated(size_t n) {
    return [this, n] { return navigations().size() >= n; };
  }
  std::vector<std::string> actions(size_t expected) {
    framework::run_until(
        [&] {
          std::lock_guard g(m_);
          return actions_.size() >= expected;
        },
        1s);
    std::lock_guard g(m_);
    return actions_;
  }

  std::unique_ptr<testing::ScopedEnv> env_home_;
  testing::SteppedClock clock_;
  std::shared_ptr<testing::FakeAppWindows> windows_ = std::make_shared<testing::FakeAppWindows>();
  std::optional<framework::App> app_;
  std::mutex m_;
  std::vector<std::string> actions_;
};

TEST_F(Recovery, ClosingTheMainWindowHidesItAndOtherClosesGoAhead) {
  WindowEvent close(WindowEventKind::CloseRequested);
  event("main", close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(windows_->visible("main"));
  for (std::string label : {"recorder", "stage-HDMI-1-1920x1080"}) {
    WindowEvent other(WindowEventKind::CloseRequested);
    event(label, other);
    EXPECT_FALSE(other.close_prevented()) << label;
  }
  show_main_window(app());
  EXPECT_TRUE(windows_->visible("main"));
}

TEST_F(Recovery, TheRecorderWindowsEndIsToldApartByWhoClosedIt) {
  struct Case {
    bool closing_by_app;
    bool closed_by_user_after;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    RECORDER_CLOSING_BY_APP = c.closing_by_app;
    RECORDER_CLOSED_BY_USER = false;
    RECORDER_PINNED = true;
    event("recorder", WindowEvent(WindowEventKind::Destroyed));
    EXPECT_EQ(RECORDER_CLOSED_BY_USER.load(), c.closed_by_user_after) << c.closing_by_app;
    EXPECT_FALSE(RECORDER_CLOSING_BY_APP.load());
    EXPECT_FALSE(RECORDER_PINNED.load());
  }
  EXPECT_THAT(actions(2), ElementsAre("recorder_closed", "recorder_closed"));
  RECORDER_CLOSED_BY_USER = false;
}

TEST_F(Recovery, AHealthPingAtMostEveryTwentySeconds) {
  focus_main();
  ASSERT_EQ(evals(), std::vector<std::string>{
                         ";try{window.__VELMOR__.invoke('app_health_ack',{id:1})}catch(e){}"});
  health().answered_id = 1;
  let_watchdog_decide();
  advance(16s);  // 19 s after the ping
  focus_main();
  WindowEvent lost(WindowEventKind::Focused);
  event("main", lost);  // losing the focus is no ping
  EXPECT_EQ(evals().size(), 1u);
  advance(1s);
  focus_main();
  EXPECT_EQ(evals().size(), 2u);
  EXPECT_EQ(health().last_ping_id.load(), 2u);
  health().answered_id = 2;
}

TEST_F(Recovery, TheAnsweredPingIdOnlyGrows) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  registry->bind_state<Health>("health");
  commands::register_health_commands(*registry);
  auto ack = [&](Json id) {
    framework::PageCall call;
    call.command = "app_health_ack";
    call.payload = Json{{"id", std::move(id)}};
    call.webview = framework::WebviewRef({}, "main", 0);
    std::optional<Json> answer;
    call.resolver = framework::Resolver::to(
        [&](bool ok, const Json& v) { answer = ok ? v : Json("error: " + v.get<std::string>()); });
    EXPECT_TRUE(commands::dispatch_page_command(registry, app(), call));
    return answer.value_or("no answer");
  };
  EXPECT_EQ(ack(9), nullptr);
  EXPECT_EQ(ack(7), nullptr);
  EXPECT_EQ(health().answered_id.load(), 9u);
  EXPECT_EQ(ack(10), nullptr);
  EXPECT_EQ(health().answered_id.load(), 10u);
  EXPECT_NE(ack(-1), nullptr);
  EXPECT_EQ(health().answered_id.load(), 10u);
}

TEST_F(Recovery, TheLaunchScreenGetsNoPingButStartsTheQuietTime) {
  windows_->add("main", "velmor-local://localhost/index.html?to=x");
  focus_main();
  EXPECT_TRUE(evals().empty());
  windows_->add("main", kPlatformPage);
  advance(19s);
  focus_main();
  EXPECT_TRUE(evals().empty());
  EXPECT_EQ(health().last_ping_id.load(), 0u);
}

TEST_F(Recovery, AnUnansweredPingSendsTheMainWindowBackThroughTheLaunchScreen) {
  struct Case {
    std::string shown;
    std::string reload;
  };
  const Case cases[] = {
      {kPlatformPage,
       "velmor-local://localhost/index.html?to=https%3A%2F%2Fapp.velmor.localhost%2Fnotes%2F42%"
       "3Fx%3D1%23top"},
      {"https://accounts.example/signin", "velmor-local://localhost/index.html"},
  };
  for (const auto& c : cases) {
    windows_->add("main", c.shown);
    windows_->clear();
    advance(kHealthPingQuiet);
    focus_main();
    let_watchdog_decide(navigated(1));
    EXPECT_THAT(navigations(), ElementsAre(c.reload)) << c.shown;
  }
  // An answer within 3 s, or to a later ping, keeps the page: only the
  // unanswered ping after it sends the page back.
  windows_->add("main", kPlatformPage);
  windows_->clear();
  advance(kHealthPingQuiet);
  focus_main();
  health().answered_id = health().last_ping_id + 5;
  let_watchdog_decide();
  advance(kHealthPingQuiet);
  health().last_ping_id = health().answered_id + 10;
  focus_main();
  let_watchdog_decide(navigated(1));
  EXPECT_EQ(navigations().size(), 1u);
}

TEST_F(Recovery, AtMostThreeReloadsInAnyMinute) {
  log::Capture logs;
  // Pings from focus changes are 20 s apart: reloads at 23, 43 and 63 s.
  for (int i = 0; i < 3; ++i) {
    windows_->add("main", kPlatformPage);  // the launch screen took it back there
    advance(i == 0 ? kHealthPingQuiet : kHealthPingQuiet - kPageAnswerWait);
    focus_main();
    let_watchdog_decide(navigated(i + 1));
  }
  EXPECT_EQ(navigations().size(), 3u);
  // At 83 s the reload of 23 s is 60 s old and no longer counts.
  windows_->add("main", kPlatformPage);
  advance(kHealthPingQuiet - kPageAnswerWait);
  focus_main();
  let_watchdog_decide(navigated(4));
  EXPECT_EQ(navigations().size(), 4u);
  EXPECT_FALSE(logs.find("the main window keeps failing; not reloading it again this minute"));

  // Three reloads younger than a minute: the next unanswered ping is logged
  // and nothing is reloaded or counted.
  {
    auto times = health().reload_times.lock();
    times->push_back(clock_.now() + 1s);
  }
  windows_->add("main", kPlatformPage);
  advance(kHealthPingQuiet - kPageAnswerWait);
  focus_main();
  let_watchdog_decide([&] {
    return logs.find("the main window keeps failing; not reloading it again this minute")
        .has_value();
  });
  EXPECT_EQ(navigations().size(), 4u);
  auto refused = logs.find("the main window keeps failing; not reloading it again this minute");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->level, log::Level::Error);
  EXPECT_EQ(refused->target, "velmor_desktop::recovery");
  EXPECT_EQ(refused->field("why"), "the page did not answer");
  EXPECT_EQ(health().reload_times.lock()->size(), 3u);
}

// Focus pings 20 s apart go unanswered while a note records; after the stop
// one fresh ping decides: a page that answers it stays, a hung one is
// reloaded once.
TEST_F(Recovery, PingsUnansweredDuringARecordingAreJudgedByOneFreshPingAfterIt) {
  log::Capture logs;
  auto& recording = app().state<AppState>().recording;
  for (const bool answers_after_stop : {true, false}) {
    SCOPED_TRACE(answers_after_stop ? "the page answers after the stop" : "the page hangs");
    windows_->clear();
    *recording.lock() = stored_recording();
    const uint64_t first = health().last_ping_id + 1;
    uint64_t waits = clock_.waits_entered();
    for (uint64_t i = 0; i < 3; ++i) {
      focus_main();
      ASSERT_EQ(health().last_ping_id.load(), first + i);
      // This ping's watchdog waits, beside the check held for the stop.
      ASSERT_TRUE(clock_.virtual_clock().wait_for_waiters(i == 0 ? 1 : 2));
      advance(kHealthPingQuiet);
      // The ping's watchdog gave up its ping (the first one holds the check
      // for the stop); the held check looks again later. The next focus may
      // ping again.
      waits += 2;
      ASSERT_TRUE(eventually([&] {
        return clock_.waits_entered() == waits && clock_.waiters() == 1;
      })) << clock_.waiters()
          << " watchdogs wait for the recording to end; waits " << clock_.waits_entered() << " of "
          << waits;
    }
    EXPECT_TRUE(navigations().empty());

    *recording.lock() = nullptr;
    advance(kRecordingRecheck);
    ASSERT_TRUE(eventually([&] { return health().last_ping_id == first + 3; }));
    ASSERT_EQ(evals().size(), 4u);
    EXPECT_EQ(evals().back(), health_ping_script(first + 3));
    ASSERT_TRUE(clock_.virtual_clock().wait_for_waiters(1));
    if (answers_after_stop) health().answered_id = first + 3;
    advance(kPageAnswerWait);
    ASSERT_TRUE(eventually([&] { return !health().check_after_recording; }));
    EXPECT_EQ(navigations().size(), answers_after_stop ? 0u : 1u);
    EXPECT_EQ(evals().size(), 4u);
  }
  EXPECT_TRUE(logs.find("the page did not answer; not reloading it during a recording"));
}

// Runs the quit waiter in virtual 100 ms steps; `at_step` runs after each
// step with the virtual time since quit. Answers the time of the exit request.
class QuitWaiter : public Recovery {
 protected:
  Duration run_quit(const std::function<void(Duration)>& at_step) {
    const Instant start = clock_.now();
    std::thread waiter([&] { quit_when_idle(app(), clock_); });
    EXPECT_TRUE(clock_.wait_for_entered(1));
    auto exited = [&] { return app().requested_exit().has_value(); };
    while (!exited()) {
      at_step(clock_.now() - start);
      if (!clock_.step(kQuitPoll, exited)) {
        ADD_FAILURE() << "the quit waiter stopped moving";
        // Let it end so that it can be joined.
        app().state<NativeStops>().in_flight = 0;
        *app().state<AppState>().recording.lock() = nullptr;
        while (!exited()) clock_.virtual_clock().advance(1s);
      }
    }
    waiter.join();
    return clock_.now() - start;
  }
  void record() { *app().state<AppState>().recording.lock() = stored_recording(); }
  void stop() { *app().state<AppState>().recording.lock() = nullptr; }
};

TEST_F(QuitWaiter, ExitsAfterThePageOrTheWatchdogEndedTheNote) {
  record();
  // The watchdog takes the recording out 6 s after quit.
  EXPECT_EQ(run_quit([&](Duration t) {
              if (t == 6s) stop();
            }),
            7600ms);
  EXPECT_EQ(app().requested_exit(), 0);
}

TEST_F(QuitWaiter, GivesUpWaitingForTheRecordingAfterEightyChecks) {
  record();
  EXPECT_EQ(run_quit([](Duration) {}), 9500ms);
}

TEST_F(QuitWaiter, WaitsForANativeStopToFinaliseTheBackups) {
  auto& stops = app().state<NativeStops>();
  stops.in_flight = 1;
  EXPECT_EQ(run_quit([&](Duration t) {
              if (t == 3s) stops.in_flight = 0;
            }),
            3000ms + kQuitPoll);
}

}  // namespace
}  // namespace velmor::app
