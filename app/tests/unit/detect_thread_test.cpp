/*
 * Follows microphone reports from their handling to the prompts they start, in three settings. The
 * DetectReports tests pass events straight to handle_mic_event() and compare the record, the
 * recent apps, the number of saves and the prompts. The DetectThread tests run the real detect
 * thread and detector over a scripted machine, stepping a virtual clock one poll at a time. The
 * rest cover missing state, the end of prompt threads at shutdown, and the supervisor that starts
 * detection again after a failure. Prompts arrive from threads of their own, so tests wait for
 * them and do not rely on their order.
 */
#include "app/detect/detect_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/meeting_candidates.hpp"
#include "app/settings.hpp"
#include "support/eventually.hpp"
#include "support/scripted_machine.hpp"
#include "unit/detect_fixture.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using audio::testing::eventually;
using detect::InstalledApp;
using detect::MicEvent;
using testing::DetectionApp;
using testing::EndPrompt;
using testing::Prompt;
using testing::SaveCounter;
using testing::StartPrompt;

// Calls the handler on the test's own thread, so the record and the settings can be checked as
// soon as started() or stopped() returns. Only the prompts come later.
class DetectReports : public ::testing::Test {
 protected:
  void started(std::vector<InstalledApp> apps) {
    handle_mic_event(app_.handle(), MicEvent::started(std::move(apps)));
  }
  void stopped(std::vector<InstalledApp> apps) {
    handle_mic_event(app_.handle(), MicEvent::stopped(std::move(apps)));
  }
  // The prompts started since the last call, in arrival order.
  // The `expected` prompts (each thread may be slow to start on a busy
  // machine), then any more that come within a short while.
  std::vector<Prompt> prompts(size_t expected = 0) {
    // Gives up early when an expected prompt does not come within the five seconds next() allows,
    // so a missing prompt shows as a short list. The 100 ms drain afterwards catches prompts that
    // should not have started.
    std::vector<Prompt> out;
    while (out.size() < expected) {
      auto p = app_.prompts().next();
      if (!p) return out;
      out.push_back(*p);
    }
    while (auto p = app_.prompts().next(100ms)) out.push_back(*p);
    return out;
  }

  DetectionApp app_;
  // Must come after app_, whose folder has to exist before it can be watched.
  SaveCounter saves_{app_.folder()};
};

TEST_F(DetectReports, NewMeetingAppsAreTrackedOnceAndPromptedOnce) {
  lock_detect_state(app_.handle().state<DetectState>())->end_prompt_quiet_until = Instant() + 1h;
  // One report with three kinds of outcome: zoom and chrome are tracked as meeting apps, while
  // gedit only goes to the recent apps. The prompt for zoom says "Zoom" although the report says
  // "zoom", so the shown name is not taken from the report.
  started({{"zoom", "zoom"}, {"gedit", "gedit"}, {"chrome", "Google Chrome"}});
  DetectRecord record = app_.record();
  EXPECT_EQ(record.active_apps, (std::unordered_set<std::string>{"zoom", "chrome"}));
  // The generation goes up once for the report, not once for each of the two new apps.
  EXPECT_EQ(record.generation, 1u);
  EXPECT_FALSE(record.end_prompt_quiet_until) << "a new meeting app lifts the end hold";
  EXPECT_EQ(app_.settings().recent_mic_apps, std::vector<std::string>{"gedit"});
  // Reading the count also resets it, so the later check for 0 sees only saves made after this
  // point.
  EXPECT_EQ(saves_.saves(), 1);
  auto started_prompts = prompts(2);
  EXPECT_EQ(started_prompts.size(), 2u);
  // Each prompt has its own thread and either may report first, so the two are looked up in any
  // order.
  for (const Prompt& p :
       {Prompt(StartPrompt{"zoom", "Zoom"}), Prompt(StartPrompt{"chrome", "Google Chrome"})}) {
    EXPECT_NE(std::find(started_prompts.begin(), started_prompts.end(), p), started_prompts.end());
  }

  // Reported again without a stop: nothing changes.
  started({{"zoom", "Zoom"}});
  EXPECT_EQ(app_.record().generation, 1u);
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(saves_.saves(), 0);
}

TEST_F(DetectReports, IgnoredAppsAreSkippedWhateverTheirLetterCase) {
  // "ZOOM.EXE" has to match the reported "zoom", so the ending .exe is disregarded along with the
  // letter case.
  app_.edit_settings([](Settings& s) { s.ignored_apps = {"ZOOM.EXE", "Gedit"}; });
  started({{"zoom", "zoom"}, {"gedit", "gedit"}});
  EXPECT_TRUE(app_.record().active_apps.empty());
  EXPECT_EQ(app_.record().generation, 0u);
  EXPECT_TRUE(app_.settings().recent_mic_apps.empty());
  EXPECT_EQ(saves_.saves(), 0);
  EXPECT_TRUE(prompts().empty());
}

TEST_F(DetectReports, UserAddedAppsCountFromTheNextReport) {
  started({{"notesapp", "NotesApp"}});
  EXPECT_TRUE(app_.record().active_apps.empty());
  // Ends the first use of the microphone, so the next report stands for a new one.
  stopped({{"notesapp", "NotesApp"}});
  // The id stored as "NotesApp" matches the reported "notesapp". The active set keeps the reported
  // id, while the prompt takes the name "Notes" from the settings.
  app_.edit_settings([](Settings& s) { s.custom_apps = {{"NotesApp", "Notes"}}; });
  started({{"notesapp", "NotesApp"}});
  EXPECT_EQ(app_.record().active_apps, std::unordered_set<std::string>{"notesapp"});
  EXPECT_EQ(prompts(1), (std::vector<Prompt>{StartPrompt{"notesapp", "Notes"}}));
}

TEST_F(DetectReports, TheEndPromptStartsWhenTheLastMeetingAppStops) {
  started({{"zoom", "zoom"}, {"slack", "slack"}});
  EXPECT_EQ(prompts(2).size(), 2u);
  stopped({{"gedit", "gedit"}});  // not a tracked app: nothing at all
  EXPECT_EQ(app_.record().generation, 1u);

  // Slack is still active, so the generation moves to 2 but no end prompt starts.
  stopped({{"zoom", "zoom"}});
  EXPECT_EQ(app_.record().generation, 2u);
  EXPECT_TRUE(prompts().empty());

  stopped({{"slack", "slack"}, {"gedit", "gedit"}});
  EXPECT_EQ(app_.record().generation, 3u);
  // The prompt carries the generation reached by this very report, 3, not the one before it.
  EXPECT_EQ(prompts(1), std::vector<Prompt>{EndPrompt{3}});

  // Slack is no longer tracked, so a second stop neither moves the generation nor starts another
  // prompt.
  stopped({{"slack", "slack"}});
  EXPECT_EQ(app_.record().generation, 3u);
  EXPECT_TRUE(prompts().empty());
}

TEST_F(DetectReports, OtherMicrophoneUsersGoToTheFrontOfRecentApps) {
  // Apps in one report move to the front one by one, so a, b, c end up as c, b, a. The list holds
  // eight: with "new" in front, "8" drops out. An entry that differs only in letter case is
  // replaced, so "Gimp" gives way to "gimp". A report with nothing to list causes no save, but one
  // that leaves the order as it was still does.
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> reported;
    std::vector<std::string> after;
    int saves;
  } cases[] = {
      {"newest first", {}, {"a", "b", "c"}, {"c", "b", "a"}, 1},
      {"the oldest falls off",
       {"1", "2", "3", "4", "5", "6", "7", "8"},
       {"new"},
       {"new", "1", "2", "3", "4", "5", "6", "7"},
       1},
      {"listed once, as reported now", {"x", "Gimp", "y"}, {"gimp"}, {"gimp", "x", "y"}, 1},
      {"saved also when nothing moved", {"a"}, {"a"}, {"a"}, 1},
      {"never the program, system bundles, paths or empty ids",
       {"a"},
       {"", "APP.VELMOR.DESKTOP", "com.apple.Music", "/usr/bin/arecord"},
       {"a"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.edit_settings([&](Settings& s) { s.recent_mic_apps = c.before; });
    // Discards what was counted so far, so the check below sees only this case's report.
    saves_.saves();
    std::vector<InstalledApp> apps;
    for (const auto& id : c.reported) apps.push_back({id, id});
    // None of these ids is a meeting app, so none becomes active, and "a" can be reported again in
    // a later case without a stop in between.
    started(apps);
    EXPECT_EQ(app_.settings().recent_mic_apps, c.after);
    EXPECT_EQ(saves_.saves(), c.saves);
  }
}

TEST(DetectReportsWithout, StatesThatWereNeverManagedStopTheThread) {
  framework::Context context;
  framework::Builder builder;
  // AppState is there, so the panic can only come from the missing DetectState.
  builder.manage(std::make_shared<AppState>());
  framework::App app = std::move(builder).build_headless(std::move(context));
  try {
    handle_mic_event(app.handle(), MicEvent::started({{"zoom", "zoom"}}));
    FAIL() << "no stop";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(),
                 "state() called before manage() for velmor_desktop::detect::DetectState");
  }
  // Without AppState there are no settings to read, and the answer is an empty list instead of a
  // panic.
  EXPECT_TRUE(custom_meeting_apps(framework::Builder().build_headless({}).handle()).empty());
}

// Prompts that wait until they are asked to stop (or the test lets them go).
class WaitingPrompts final : public MeetingPrompts {
 public:
  void meeting_start_prompt_thread(framework::AppHandle, std::stop_token stop, std::string,
                                   std::string) override {
    wait(stop);
  }
  void meeting_end_prompt_thread(framework::AppHandle, std::stop_token stop, uint64_t) override {
    wait(stop);
  }
  int waiting() {
    std::lock_guard lock(m_);
    return waiting_;
  }
  void release() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void wait(std::stop_token stop) {
    std::unique_lock lock(m_);
    // Counted under the mutex before waiting, so waiting() tells how many prompt threads have
    // arrived and not yet left.
    ++waiting_;
    // Gives up the mutex while it sleeps and wakes on release() or on a stop request. With the
    // stop token no separate notify is needed at shutdown.
    cv_.wait(lock, stop, [&] { return released_; });
    --waiting_;
  }
  std::mutex m_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv_;
  int waiting_ = 0;
  bool released_ = false;
};

TEST(DetectPrompts, TheApplicationsShutdownStopsAndJoinsThePromptThreadsStillWaiting) {
  auto prompts = std::make_shared<WaitingPrompts>();
  framework::Builder builder;
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<RecordingNeighbours>());
  builder.manage<MeetingPrompts>(prompts);
  // Held in an optional so the test can destroy the application at a chosen point and look at the
  // prompts afterwards.
  std::optional<framework::App> app(std::move(builder).build_headless({}));
  manage_detect_state(app->handle());

  handle_mic_event(app->handle(), MicEvent::started({{"zoom", "zoom"}, {"slack", "slack"}}));
  handle_mic_event(app->handle(), MicEvent::stopped({{"zoom", "zoom"}, {"slack", "slack"}}));
  // Two start prompts and one end prompt. The start prompts are still waiting although their apps
  // have stopped, so the shutdown finds all three threads asleep.
  ASSERT_TRUE(eventually([&] { return prompts->waiting() == 3; }));

  app.reset();  // the application's shutdown
  // Each thread lowers the count before it returns, so once all are joined it must be 0. The test
  // holds its own reference to the prompts, so they can still be asked after the application is
  // gone.
  EXPECT_EQ(prompts->waiting(), 0) << "a prompt thread outlived the application";
  // Lets go any thread still waiting should the check above have failed.
  prompts->release();
}

// The detect thread over a scripted machine, in virtual time.
class DetectThread : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = make_channel<MicEvent>();
    // The lambda is mutable because it moves the channel ends out of its captures.
    thread_ = std::thread([this, tx = std::move(tx), rx = std::move(rx)]() mutable {
      run_guarded([&] {
        run_detect_thread(app_.handle(), std::move(tx), std::move(rx), detector_,
                          stop_.get_token());
      });
      // Reached only when the guarded run has come back, which is how a test sees that the thread
      // ended by itself.
      ended_ = true;
    });
    settle();  // the detector seeded
  }
  void TearDown() override {
    // The stop has to come before the join, which would otherwise wait for a thread that goes on
    // polling. Without the join, destroying thread_ would end the process.
    stop_.request_stop();
    thread_.join();
  }
  // Each call expects one more wait on the clock than the last. Advancing the clock only after the
  // detector has begun its next wait keeps a step from being lost.
  void settle() { ASSERT_TRUE(clock_.wait_for_waits_begun(++waits_)); }
  // When this returns the detector has finished one scan and sleeps again. Its report travels
  // through a channel to the detect thread, so tests still have to wait for the effects.
  void poll() {
    clock_.advance(detect::MIC_POLL_PERIOD);
    settle();
  }

  DetectionApp app_;
  VirtualClock clock_;
  uint64_t waits_ = 0;
  std::shared_ptr<detect::testing::Machine> machine_ = std::make_shared<detect::testing::Machine>();
  // Built from machine_ and clock_, so it must be declared after both.
  detect::MicDetector detector_{detect::testing::scanner_of(machine_), clock_};
  std::stop_source stop_;
  // Written by the detect thread and read by the test while that thread may still run, hence
  // atomic.
  std::atomic<bool> ended_{false};
  std::thread thread_;
  log::Capture logs_;
};

TEST_F(DetectThread, AnAppTheUserAddsFromTheInstalledListIsAMeetingAppAtTheNextScan) {
  // The program as installed: its desktop entry starts /opt/notes/NotesApp.
  testing::TempDir data;
  std::filesystem::create_directories(data.path() / "applications");
  // The id expected below, "notesapp", is the program's file name in lower case, without its
  // folder or arguments; the shown name comes from the Name line.
  testing::write_file(data.path() / "applications" / "notes.desktop",
                      "[Desktop Entry]\nType=Application\nName=Notes App\n"
                      "Exec=/opt/notes/NotesApp --session %U\n");
  // The second folder does not exist, which keeps the desktop entries of the machine running the
  // test out of the list.
  InstalledMeetingAppCandidates installed(detect::desktop_entry_source(system::fixed_environment(
      {{"XDG_DATA_HOME", data.path().string()}, {"XDG_DATA_DIRS", "/nonexistent"}})));

  // Running, it uses the microphone: not a meeting app yet, but recent.
  machine_->capturing({{42, "NotesApp"}});
  poll();
  ASSERT_TRUE(eventually([&] { return !app_.settings().recent_mic_apps.empty(); }));
  EXPECT_TRUE(app_.record().active_apps.empty());

  const Settings settings = app_.settings();
  // The id passed in matches both the recent app and the installed program; the candidate found
  // has the installed program's full name, "Notes App".
  auto candidate = add_meeting_app_task(installed, settings.custom_apps, settings.recent_mic_apps,
                                        "app.velmor.desktop", "notesapp");
  ASSERT_TRUE(candidate);
  EXPECT_EQ(*candidate, (MeetingAppCandidate{"notesapp", "Notes App", true}));
  app_.edit_settings([&](Settings& s) {
    s.custom_apps.push_back({candidate->id, candidate->name});
  });

  // A scan without the app has to come in between: the detector reports changes, so an app that
  // simply went on capturing would not be reported again.
  machine_->capturing({});
  poll();
  machine_->capturing({{43, "NotesApp"}});
  poll();
  EXPECT_EQ(app_.prompts().next(), Prompt(StartPrompt{"notesapp", "Notes App"}));
  EXPECT_EQ(app_.record().active_apps, std::unordered_set<std::string>{"notesapp"});
}

TEST_F(DetectThread, EndsWhenTheDetectorEnds) {
  machine_->fault = true;
  // The clock is moved by hand here because poll() would also wait for the detector's next sleep,
  // which never begins after the fault.
  clock_.advance(detect::MIC_POLL_PERIOD);
  ASSERT_TRUE(eventually([&] { return ended_.load(); }));
  EXPECT_TRUE(logs_.find("windows_mic_detector_thread_panicked"));
  EXPECT_FALSE(detector_.running());
}

TEST(DetectThreadSupervised, AFailureIsLoggedAndDetectionStartsAgainAfterFiveSeconds) {
  // DetectState is missing at first: the first report stops the thread.
  framework::Context context;
  context.identifier = "app.velmor.desktop";
  framework::Builder builder;
  builder.manage(std::make_shared<AppState>());
  auto prompts = std::make_shared<testing::RecordedPrompts>();
  builder.manage<MeetingPrompts>(prompts);
  framework::App app = std::move(builder).build_headless(std::move(context));

  VirtualClock clock;
  auto machine = std::make_shared<detect::testing::Machine>();
  detect::MicDetector detector(detect::testing::scanner_of(machine), clock);
  log::Capture logs;
  std::stop_source stop;
  auto [tx, rx] = make_channel<MicEvent>();
  // Everything but the channel ends is captured by reference, so the join at the end must happen
  // before these locals go away.
  std::thread supervisor([&, tx = std::move(tx), rx = std::move(rx)]() mutable {
    run_detect_thread_supervised(app.handle(), std::move(tx), std::move(rx), detector, clock,
                                 stop.get_token());
  });

  // The detector begins its first wait after it has seeded itself, so the app set next counts as
  // new and is reported.
  ASSERT_TRUE(clock.wait_for_waits_begun(1));
  machine->capturing({{1, "zoom"}});
  clock.advance(detect::MIC_POLL_PERIOD);
  ASSERT_TRUE(eventually([&] {
    return logs.find("the detect thread failed; detection restarts in 5 s").has_value();
  }));
  auto failed = logs.find("the detect thread failed; detection restarts in 5 s");
  EXPECT_EQ(failed->level, log::Level::Error);
  EXPECT_EQ(failed->field("error"),
            "state() called before manage() for velmor_desktop::detect::DetectState");
  // The failure of the detect thread also ends the detector, so the restart begins with none
  // running.
  EXPECT_FALSE(detector.running());

  // Five seconds later the thread runs again, with its own fresh detector
  // seed: the app already capturing is not reported, a new one is.
  manage_detect_state(app.handle());
  ASSERT_TRUE(clock.wait_for_waiters(1));  // the supervisor alone waits now
  // Read only now that the supervisor's own wait is included, so the next wait to begin must
  // belong to the restarted detector.
  const uint64_t waits = clock.waits_begun();
  clock.advance(kDetectRestartDelay - 1ms);
  // The 50 ms are real time, given to a thread that might start too early; the virtual clock
  // stands 1 ms short of the delay.
  EXPECT_FALSE(clock.wait_for_waits_begun(waits + 1, 50ms));
  clock.advance(1ms);
  // The new detector has taken its seed by now, with zoom still capturing, so the next scan
  // differs from it only by Slack.
  ASSERT_TRUE(clock.wait_for_waits_begun(waits + 1));
  machine->capturing({{1, "zoom"}, {2, "Slack"}});
  clock.advance(detect::MIC_POLL_PERIOD);
  // This is the first prompt of the whole test: the report of zoom failed before any prompt
  // started, and zoom is not reported after the restart.
  EXPECT_EQ(prompts->next(), Prompt(StartPrompt{"slack", "Slack"}));

  stop.request_stop();
  supervisor.join();
}

}  // namespace
}  // namespace velmor::app
