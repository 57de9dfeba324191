#include "app/commands/recording_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/recording.hpp"
#include "app/recovery/note_end.hpp"
#include "app/state.hpp"
#include "eventually.hpp"
#include "permission_requests.hpp"
#include "recording_fakes.hpp"
#include "unit/dispatcher_support.hpp"
#include "unit/test_support.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/testing/process_threads.hpp"
#include "velmor-audio/wind_downs.hpp"

namespace velmor::app::commands {
namespace {

using audio_plugin::testing::eventually;
using audio_plugin::testing::FakePlatform;
using testing::Answer;

// What the neighbouring subsystems were asked, in order.
struct NeighbourCalls {
  std::mutex m;
  std::vector<std::string> calls;
  std::optional<Instant> snoozed_until;
  // Whether the slot held a recording, and was unlocked, at the last refresh.
  bool recording_at_refresh = false;
  void add(std::string call) {
    std::lock_guard lock(m);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> list() {
    std::lock_guard lock(m);
    return calls;
  }
};

class RecordingCommands : public testing::DispatcherFixture {
 protected:
  void SetUp() override {
    fake_.env["XDG_CONFIG_HOME"] = config_.path().string();
    fake_.clock = &clock_;
    fake_.mic_names = {"Desk Mic", "Headset"};
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<RecordingNeighbours>());
    builder.manage(std::make_shared<NativeStops>());
    app_.emplace(make_app(std::move(builder)));
    app_->handle().state<RecordingNeighbours>().install([n = calls_](auto& parts) {
      parts.snooze_active_meeting_apps = [n](Instant until) {
        n->add("snooze");
        std::lock_guard lock(n->m);
        n->snoozed_until = until;
      };
      parts.close_popups = [n] { n->add("close_popups"); };
      parts.close_recorder_window = [n](framework::AppHandle) { n->add("close_recorder_window"); };
      parts.refresh_tray = [n](framework::AppHandle app) {
        n->add("refresh_tray");
        const bool recording = is_recording(app.state<AppState>());
        std::lock_guard lock(n->m);
        n->recording_at_refresh = recording;
      };
    });

    RecordingCommandParts parts;
    parts.platform = std::make_shared<const audio_plugin::RecordingPlatform>(fake_.platform());
    parts.probe_permissions = [] {
      return PermissionStatus{PermissionState::Granted, PermissionState::NotAsked,
                              PermissionState::Denied};
    };
    parts.request_permission = [](const std::string& kind) {
      return request_audio_permission_task(
          kind, AccessRequests{[] { return Status{}; },
                               [] { return Status(fail("speaker_stream_setup_failed")); }});
    };
    auto registry = std::make_shared<CommandRegistry>();
    registry->bind_state<AppState>("state");
    register_recording_commands(*registry, std::move(parts));
    registry_ = registry;
  }

  void TearDown() override {
    // A recording a failed test left behind stops before the fakes go, and
    // the test ends the way the program does: with the exit's wait for
    // every stopped recording's threads.
    if (app_) (void)take_recording(state());
    wait_for_late_threads();
  }

  AppState& state() { return app_->handle().state<AppState>(); }
  Answer run(const std::string& command, Json payload = Json::object()) {
    return answer_of(app_->handle(), registry_, command, std::move(payload));
  }

  app::testing::TempDir config_;
  VirtualClock clock_;
  FakePlatform fake_;
  std::shared_ptr<NeighbourCalls> calls_ = std::make_shared<NeighbourCalls>();
  std::optional<framework::App> app_;
  std::shared_ptr<const CommandRegistry> registry_;
};

const Json kStart = {{"onFrame", "__CHANNEL__:7"}};

TEST_F(RecordingCommands, StartAnswersTheStreamShapeAndPublishesTheRecording) {
  *state().pending_card.lock() = PromptCard{};
  const Answer started = run("audio_start", kStart);
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(started.value.dump(),
            R"({"sample_rate":16000,"channels":2,"mic_name":"Fake Default Mic"})");
  EXPECT_TRUE(is_recording(state()));
  {
    // The one record of the start, read from both clocks at once.
    auto slot = state().recording.lock();
    EXPECT_EQ((*slot)->started().at, clock_.now());
    EXPECT_EQ((*slot)->started_unix_ms(), unix_millis(clock_.system_now()));
  }
  EXPECT_FALSE(*state().pending_card.lock());
  ASSERT_TRUE(eventually([&] { return calls_->list().size() == 2; }));
  EXPECT_THAT(calls_->list(), ::testing::UnorderedElementsAre("close_popups", "refresh_tray"));
  EXPECT_TRUE(calls_->recording_at_refresh) << "the slot holds the whole recording by then";

  const Answer named =
      run("audio_start", {{"onFrame", "__CHANNEL__:8"}, {"micDevice", "Desk Mic"}});
  ASSERT_TRUE(named.ok);
  EXPECT_EQ(named.value["mic_name"], "Desk Mic");
}

TEST_F(RecordingCommands, StopAnswersTheSummaryOnceAndResetsWhatTheRecordingSet) {
  ASSERT_TRUE(run("audio_start", kStart).ok);
  state().degraded = true;
  const auto snooze_from = clock_.now();
  const auto folder_count = [&] {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(config_.path() / "app.velmor.desktop" /
                                                       "recordings")) {
      (void)e;
      ++n;
    }
    return n;
  };

  calls_->calls.clear();
  const Answer stopped = run("audio_stop");
  ASSERT_TRUE(stopped.ok) << stopped.value.dump();
  ASSERT_EQ(folder_count(), 1u);
  const auto folder =
      std::filesystem::directory_iterator(config_.path() / "app.velmor.desktop" / "recordings")
          ->path();
  EXPECT_EQ(stopped.value.dump(), R"({"seconds":0.0,"gated_share":0.0,"backup_dir":)" +
                                      Json(folder.string()).dump() + R"(,"error":null})");
  EXPECT_FALSE(is_recording(state()));
  EXPECT_FALSE(state().degraded.load());
  EXPECT_EQ(calls_->list(),
            (std::vector<std::string>{"snooze", "close_recorder_window", "refresh_tray"}));
  EXPECT_EQ(calls_->snoozed_until, snooze_from + std::chrono::seconds(1800));

  // Nothing records now: null, and nothing else is touched.
  state().degraded = true;
  *state().pending_card.lock() = PromptCard{};
  const Answer again = run("audio_stop");
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
  EXPECT_TRUE(state().degraded.load());
  EXPECT_TRUE(*state().pending_card.lock());
  EXPECT_EQ(calls_->list().size(), 3u);
}

// The page's stop holds the event loop for the capture loop's last block and
// the backups, not for the devices, however long they take to close; the
// exit waits for those.
TEST_F(RecordingCommands, StopHoldsTheEventLoopOnlyUntilTheBackupsAreFinalised) {
  log::Capture logs;
  fake_.stream->blocks = 2;
  fake_.stream->slow_to_close = true;  // until the test lets them
  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(fake_.stream->wait_for([&] { return fake_.stream->sent; }));

  // The command runs on the calling thread, as on the event loop.
  const auto asked = std::chrono::steady_clock::now();
  const Answer stopped = run("audio_stop");
  const auto held = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(stopped.ok) << stopped.value.dump();
  EXPECT_DOUBLE_EQ(stopped.value["seconds"].get<double>(), 2 * 0.12);
  EXPECT_FALSE(fake_.stream->read([&] { return fake_.stream->ended; }));
  // A stop that waited for the devices would hold the loop for the whole
  // limit; the loop's last turn takes a quarter of a second at most.
  EXPECT_LT(held, audio_plugin::kRecordingTeardownLimit / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
  EXPECT_FALSE(logs.find("recording stopped; its devices are still closing"));
  EXPECT_TRUE(audio_plugin::recording_wind_downs().closing());

  fake_.stream->mark([&] { fake_.stream->may_close = true; });
  wait_for_late_threads();  // the exit's wait
  EXPECT_TRUE(fake_.stream->read([&] { return fake_.stream->ended; }));
  EXPECT_EQ(audio_plugin::recording_wind_downs().kept(), 0u);
  EXPECT_TRUE(late_threads().running().empty());
}

// The page starts the next note right after the stop while the earlier
// note's devices take a second to close: the start holds the event loop for
// its own devices only, and the earlier ones are joined once they have
// closed.
TEST_F(RecordingCommands, AStartRightAfterAStopDoesNotHoldTheEventLoopForTheClosingDevices) {
  constexpr auto kClose = std::chrono::milliseconds(1000);
  fake_.stream->close_time = kClose;
  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(fake_.stream->wait_for([&] { return fake_.stream->runs == 1; }));
  ASSERT_TRUE(run("audio_stop").ok);

  // The command runs on the calling thread, as on the event loop.
  const auto asked = std::chrono::steady_clock::now();
  const Answer started = run("audio_start", {{"onFrame", "__CHANNEL__:8"}});
  const auto held = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_LT(held, kClose / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(held).count()
                              << " ms";
  EXPECT_TRUE(is_recording(state()));

  // Nobody asks for it: the earlier devices' wind-down is joined once they
  // have closed.
  EXPECT_TRUE(eventually([&] { return audio_plugin::recording_wind_downs().kept() == 0; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(fake_.stream->read([&] { return fake_.stream->closes; }), 1);
  EXPECT_TRUE(late_threads().running().empty());
}

// The meeting ended while the note recorded: its "end" card is still waiting
// for an answer when the page stops the note, and goes with the stop.
TEST_F(RecordingCommands, StopTakesAnEndCardStillPendingAndClosesItsPopUp) {
  ASSERT_TRUE(run("audio_start", kStart).ok);
  calls_->calls.clear();
  PromptCard card;
  card.kind = "end";
  card.app_id = "zoom";
  card.n = 30;
  *state().pending_card.lock() = card;

  ASSERT_TRUE(run("audio_stop").ok);
  EXPECT_FALSE(*state().pending_card.lock());
  ASSERT_TRUE(eventually([&] { return calls_->list().size() == 4; }));
  EXPECT_THAT(calls_->list(),
              ::testing::UnorderedElementsAre("snooze", "close_popups", "close_recorder_window",
                                              "refresh_tray"));
}

TEST_F(RecordingCommands, APoisonedRecordingSlotIsAnsweredAndLeftAlone) {
  state().recording.poison();
  for (const char* command : {"audio_start", "audio_stop"}) {
    const Answer a = run(command, kStart);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.value, "poisoned lock: another task failed inside") << command;
  }
  EXPECT_EQ(fake_.stream->read([&] { return fake_.stream->runs; }), 0);
  EXPECT_TRUE(calls_->list().empty());
}

TEST_F(RecordingCommands, WideningTheRoomAnswersWhetherARecordingListens) {
  log::Capture logs;
  EXPECT_EQ(run("audio_room_widen").value, false);
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 0u);
  ASSERT_TRUE(run("audio_start", kStart).ok);
  EXPECT_EQ(run("audio_room_widen").value, true);
  EXPECT_EQ(run("audio_room_widen").value, true);
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 2u);
  ASSERT_TRUE(run("audio_stop").ok);
  EXPECT_EQ(run("audio_room_widen").value, false);
}

TEST_F(RecordingCommands, FixedAnswersOfTheRoomLaneAndTheDeviceList) {
  for (bool recording : {false, true}) {
    if (recording) {
      ASSERT_TRUE(run("audio_start", kStart).ok);
    }
    EXPECT_EQ(run("audio_room_unheard").value, Json::array()) << recording;
    EXPECT_EQ(run("audio_room_available").value, false);
    EXPECT_EQ(run("audio_room_volume", {{"volume", 0.8}}).value, false);
  }
  EXPECT_EQ(run("audio_devices").value.dump(),
            R"({"default":"Fake Default Mic","mics":["Desk Mic","Headset"]})");
}

TEST_F(RecordingCommands, PermissionsAnswerTheSystemAudioWordAndRequestsTheirErrors) {
  EXPECT_EQ(run("audio_permissions").value.dump(), R"({"system_audio":"not_asked"})");
  struct Case {
    const char* kind;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"microphone", true, nullptr},
      {"system_audio", false, "speaker_stream_setup_failed"},
      {"accessibility", false, "unknown permission accessibility"},
      {"Microphone", false, "unknown permission Microphone"},
  };
  for (const auto& c : cases) {
    const Answer a = run("audio_request_permission", {{"kind", c.kind}});
    EXPECT_EQ(a.ok, c.ok) << c.kind;
    EXPECT_EQ(a.value, c.value) << c.kind;
  }
}

TEST_F(RecordingCommands, TheNoteEndWatchdogStopsARecordingThePageDidNotEnd) {
  log::Capture logs;
  // An empty slot after the grace time: nothing happens.
  std::thread idle([&] { note_end_watchdog(app_->handle(), current_recording(state()), clock_); });
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  clock_.advance(kNoteEndGrace);
  idle.join();
  EXPECT_TRUE(calls_->list().empty());

  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(eventually([&] { return calls_->list().size() == 1; }));
  std::thread watchdog([&, target = current_recording(state())] {
    note_end_watchdog(app_->handle(), target, clock_);
  });
  ASSERT_TRUE(eventually([&] { return clock_.waiters() >= 2; }));  // the watchdog and the loop
  clock_.advance(kNoteEndGrace - std::chrono::milliseconds(1));
  EXPECT_TRUE(is_recording(state()));
  clock_.advance(std::chrono::milliseconds(1));
  watchdog.join();
  EXPECT_FALSE(is_recording(state()));
  EXPECT_EQ(calls_->list().back(), "refresh_tray");
  auto warned = logs.find("the page did not end the note; stopping native capture");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->target, "velmor_desktop::actions");
  EXPECT_TRUE(fake_.stream->wait_for([&] { return fake_.stream->ended; }));
}

}  // namespace
}  // namespace velmor::app::commands

namespace velmor::app::commands {
namespace {

// The watchdog after audio_start, in virtual time.
class NoteEndWatchdog : public RecordingCommands {
 protected:
  std::thread watchdog_for(audio_plugin::RecordingId target) {
    return std::thread([this, target] { note_end_watchdog(app_->handle(), target, clock_); });
  }
  // Two waiters: the capture loop and one watchdog per thread started.
  void let_grace_pass(size_t watchdogs) {
    ASSERT_TRUE(eventually([&] { return clock_.waiters() >= 1 + watchdogs; }));
    clock_.advance(kNoteEndGrace);
  }
};

TEST_F(NoteEndWatchdog, EndsTheNoteAsAudioStopDoes) {
  log::Capture logs;
  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(
      eventually([&] { return calls_->list() == std::vector<std::string>{"refresh_tray"}; }));
  state().degraded = true;
  calls_->calls.clear();
  const auto target = current_recording(state());
  std::thread first = watchdog_for(target);
  std::thread second = watchdog_for(target);  // "end" sent twice
  let_grace_pass(2);
  first.join();
  second.join();
  EXPECT_FALSE(is_recording(state()));
  EXPECT_FALSE(state().degraded.load());
  // One stop, with audio_stop's clean-up.
  EXPECT_EQ(calls_->list(),
            (std::vector<std::string>{"snooze", "close_recorder_window", "refresh_tray"}));
  EXPECT_EQ(logs.count("the page did not end the note; stopping native capture"), 1u);
}

TEST_F(NoteEndWatchdog, LeavesARecordingThePageStartedAfterTheEnd) {
  log::Capture logs;
  ASSERT_TRUE(run("audio_start", kStart).ok);
  const auto ended = current_recording(state());
  std::thread watchdog = watchdog_for(ended);
  ASSERT_TRUE(eventually([&] { return clock_.waiters() >= 2; }));
  // The page ends the note and starts the next one within the 6 s.
  ASSERT_TRUE(run("audio_stop").ok);
  ASSERT_TRUE(run("audio_start", {{"onFrame", "__CHANNEL__:9"}}).ok);
  const auto next = current_recording(state());
  let_grace_pass(1);
  watchdog.join();
  EXPECT_TRUE(is_recording(state()));
  EXPECT_EQ(current_recording(state()), next);
  EXPECT_EQ(logs.count("the page did not end the note; stopping native capture"), 0u);
}

TEST_F(NoteEndWatchdog, CountsItsStopUntilTheBackupsAreFinalised) {
  framework::Builder builder;
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<NativeStops>());
  auto stops_app = make_app(std::move(builder));
  // Without a recording to stop, nothing stays counted.
  std::thread idle([&] { note_end_watchdog(stops_app.handle(), {}, clock_); });
  ASSERT_TRUE(eventually([&] { return clock_.waiters() >= 1; }));
  clock_.advance(kNoteEndGrace);
  idle.join();
  EXPECT_FALSE(native_stop_in_flight(stops_app.handle()));
}

// The end of the program stops a recording still in the slot, and nothing
// of it runs on.
TEST_F(RecordingCommands, TheProgramsEndStopsARecordingLeftInTheSlot) {
  using velmor::test_support::process_threads;
  const size_t before = process_threads();
  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(fake_.stream->wait_for([&] { return fake_.stream->runs == 1; }));
  EXPECT_GT(process_threads(), before);
  // What the program does once its event loop has returned.
  end_recording_at_exit(app_->handle());
  wait_for_late_threads();
  EXPECT_FALSE(is_recording(state()));
  EXPECT_TRUE(fake_.stream->read([&] { return fake_.stream->ended; }));
  EXPECT_EQ(audio_plugin::recording_wind_downs().kept(), 0u);
  EXPECT_TRUE(late_threads().running().empty());
  // A joined thread leaves the kernel's list a moment after its join.
  EXPECT_TRUE(eventually([&] { return process_threads() == before; }))
      << process_threads() << " threads, " << before << " before";
}

// Quit during a recording the page never ends: the note-end watchdog stops
// it, and the exit is asked for only once the recording's devices have
// closed, also when they take a moment.
TEST_F(RecordingCommands, QuitAsksForTheExitOnlyOnceTheRecordingsDevicesHaveClosed) {
  fake_.stream->close_time = std::chrono::milliseconds(500);
  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(fake_.stream->wait_for([&] { return fake_.stream->runs == 1; }));
  const framework::AppHandle app = app_->handle();
  std::thread watchdog(
      [&, target = current_recording(state())] { note_end_watchdog(app, target, clock_); });
  std::thread waiter([&] { quit_when_idle(app, clock_); });
  // Virtual time moves on in the quit waiter's steps until it asks for the
  // exit (it gives up on the recording after 8 s of them).
  bool closed_at_exit = false;
  for (int step = 0; step < 10000; ++step) {
    if (app.requested_exit()) {
      closed_at_exit = fake_.stream->read([&] { return fake_.stream->ended; });
      break;
    }
    clock_.advance(kQuitPoll);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  watchdog.join();
  waiter.join();
  ASSERT_TRUE(app.requested_exit().has_value());
  EXPECT_TRUE(closed_at_exit);
  EXPECT_FALSE(is_recording(state()));
}

// Quit during a recording whose devices do not close: the exit is asked for
// once their limit has passed, and the exit's own wait leaves them to the
// keeper of late threads, whose wait ends with the process.
TEST_F(RecordingCommands, QuitWaitsForDevicesThatDoNotCloseOnlyUntilTheirLimit) {
  fake_.stream->slow_to_close = true;
  ASSERT_TRUE(run("audio_start", kStart).ok);
  ASSERT_TRUE(fake_.stream->wait_for([&] { return fake_.stream->runs == 1; }));
  const framework::AppHandle app = app_->handle();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run("audio_stop").ok);
  std::thread waiter([&] { quit_when_idle(app, clock_); });
  for (int step = 0; step < 10000 && !app.requested_exit(); ++step) {
    clock_.advance(kQuitPoll);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  ASSERT_TRUE(app.requested_exit().has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, audio_plugin::kRecordingTeardownLimit);
  EXPECT_FALSE(fake_.stream->read([&] { return fake_.stream->ended; }));

  audio_plugin::recording_wind_downs().finish();
  EXPECT_EQ(late_threads().running(), std::vector<std::string>{"recording teardown"});
  fake_.stream->mark([&] { fake_.stream->may_close = true; });
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(10)).empty());
  EXPECT_TRUE(fake_.stream->read([&] { return fake_.stream->ended; }));
}

TEST(PendingCardClose, TheCloseOfThePopUpsRunsOnAThreadTheApplicationJoinsAtShutdown) {
  framework::Builder builder;
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<RecordingNeighbours>());
  std::optional<framework::App> app(std::move(builder).build_headless({}));
  std::atomic<bool> closing{false};
  std::atomic<bool> shut_down{false};
  std::atomic<int> closed{0};
  app->handle().state<RecordingNeighbours>().install([&](RecordingNeighbours::Parts& parts) {
    // A close slow to end (the pop-up thread starting): it waits until the
    // shutdown has returned, or a moment when the shutdown waits for it.
    parts.close_popups = [&] {
      closing = true;
      (void)eventually([&] { return shut_down.load(); }, std::chrono::milliseconds(200));
      ++closed;
    };
  });
  *app->handle().state<AppState>().pending_card.lock() = PromptCard{};

  clear_pending_card(app->handle());
  EXPECT_FALSE(*app->handle().state<AppState>().pending_card.lock());
  ASSERT_TRUE(eventually([&] { return closing.load(); }));
  app.reset();  // the application's shutdown
  shut_down = true;
  EXPECT_EQ(closed.load(), 1) << "the close outlived the application's shutdown";
}

}  // namespace
}  // namespace velmor::app::commands
