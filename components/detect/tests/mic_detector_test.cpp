#include "detect/mic_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "printers.hpp"
#include "support/scripted_machine.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/testing/eventually.hpp"

namespace velmor::detect {
namespace {

using test_support::eventually;
using testing::Machine;
using testing::scanner_of;

using namespace std::chrono_literals;

TEST(MicScan, OneEntryPerApplicationByNameWithoutTheMakersOwn) {
  using Process = ProcessTable::Process;
  struct Case {
    const char* name;
    std::vector<CaptureSession> sessions;
    std::map<uint32_t, Process> processes;
    std::vector<InstalledApp> apps;
  } cases[] = {
      {"nothing captures", {}, {}, {}},
      {"one process on two microphones counts once",
       {{40, std::nullopt}, {40, std::nullopt}},
       {{40, {"Zoom.exe"}}},
       {{"zoom", "Zoom"}}},
      {"the lowest process id names an application",
       {{20, std::nullopt}, {10, std::nullopt}, {30, std::nullopt}},
       {{20, {"Zoom"}}, {10, {"zoom"}}, {30, {"ZOOM"}}},
       {{"zoom", "zoom"}}},
      {"the server's own sounds and ended processes are left out",
       {{0, "pulseaudio"}, {7, "ghost"}},
       {{0, {"pulseaudio"}}},
       {}},
      {"an unreadable executable falls back to the stream's binary",
       {{5, "parecord"}, {6, std::nullopt}},
       {{5, {std::nullopt}}, {6, {std::nullopt}}},
       {{"parecord", "parecord"}}},
      {"endings and empty names",
       {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}},
       {{1, {"REC.EXE"}}, {2, {"a.exe.exe"}}, {3, {".exe"}}},
       {{"rec.exe", "REC.EXE"}, {"a", "a"}}},
      {"byte order and the maker's products",
       {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}},
       {{1, {"alpha"}}, {2, {"Zulu"}}, {3, {"Brenlow Staging"}}, {4, {"Brenlow Helper"}}},
       {{"brenlow helper", "Brenlow Helper"}, {"zulu", "Zulu"}, {"alpha", "alpha"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = std::make_shared<Machine>();
    machine->sessions = c.sessions;
    machine->processes = c.processes;
    auto scanned = scanner_of(machine)->scan_mic_apps();
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, c.apps);
  }
}

// What names an application, best first: the Flatpak id, the snap, the
// stream's application id, the executable the stream gives, the executable
// /proc shows, the program its command line runs; a launcher or interpreter
// only when nothing else is known.
TEST(MicScan, AProcessIsNamedByItsPackagingBeforeItsExecutable) {
  using Process = ProcessTable::Process;
  struct Case {
    const char* name;
    CaptureSession session;
    Process process;
    std::optional<std::string> app_name;
  } cases[] = {
      {"the executable /proc shows", {1, std::nullopt, {}}, {"firefox-esr"}, "firefox-esr"},
      {"the stream's executable name before /proc's", {1, "pacat", {}}, {"firefox-esr"}, "pacat"},
      {"a Flatpak id", {1, "zoom", {}}, {"zoom", "us.zoom.Zoom", {}, {}}, "us.zoom.Zoom"},
      {"a snap", {1, "zoom", {}}, {"zoom", {}, "zoom-client", {}}, "zoom-client"},
      {"the stream's application id",
       {1, "obs", "com.obsproject.Studio"},
       {"obs", {}, {}, {}},
       "com.obsproject.Studio"},
      {"an interpreter's program",
       {1, "python3.11", {}},
       {"python3.11", {}, {}, {"/usr/bin/python3", "-u", "/usr/bin/meld"}},
       "meld"},
      {"an Electron app run by the system's electron",
       {1, "electron", {}},
       {"electron32", {}, {}, {"electron32", "/usr/lib/teams-for-linux/resources/app.asar"}},
       "teams-for-linux"},
      {"a launcher when nothing better is known",
       {1, std::nullopt, {}},
       {"python3", {}, {}, {"python3", "-c", "pass"}},
       "python3"},
      {"blank names are no names", {1, " ", " "}, {std::nullopt, " ", {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(application_name(c.session, c.process), c.app_name) << c.name;
  }

  // Through the scan: lower-cased ids.
  auto machine = std::make_shared<Machine>();
  machine->sessions = {{10, "zoom", {}}, {11, "teams-for-linux", {}}};
  machine->processes = {{10, {"zoom", "us.zoom.Zoom", {}, {}}}, {11, {"teams-for-linux"}}};
  auto scanned = scanner_of(machine)->scan_mic_apps();
  ASSERT_TRUE(scanned);
  EXPECT_EQ(*scanned, (std::vector<InstalledApp>{{"teams-for-linux", "teams-for-linux"},
                                                 {"us.zoom.zoom", "us.zoom.Zoom"}}));
}

// The program's own recording is no other application using the
// microphone: its process, and any stream that carries its application id
// (a sandboxed copy of the program has process numbers of its own).
TEST(MicScan, TheProgramsOwnStreamsAreLeftOut) {
  auto machine = std::make_shared<Machine>();
  machine->sessions = {{500, "velmor", {}},
                       {501, "pacat", "APP.velmor.desktop"},
                       {502, "pacat", "org.example.Recorder"},
                       {503, "zoom", {}}};
  machine->processes = {{500, {"velmor"}}, {501, {"pacat"}}, {502, {"pacat"}}, {503, {"zoom"}}};
  auto scanned = scanner_of(machine, {500, "app.velmor.desktop"})->scan_mic_apps();
  ASSERT_TRUE(scanned);
  EXPECT_EQ(*scanned, (std::vector<InstalledApp>{{"org.example.recorder", "org.example.Recorder"},
                                                 {"zoom", "zoom"}}));
}

TEST(MicScan, OwnProductsByIdNameOrBundlePath) {
  EXPECT_TRUE(is_own_app({"com.ostivane.stable", "Anything"}));
  EXPECT_TRUE(is_own_app({"x", "TESSALY NIGHTLY"}));
  EXPECT_TRUE(is_own_app({"/applications/tessaly.app/contents/macos/tessaly", "x"}));
  EXPECT_FALSE(is_own_app({"tessaly-notes", "Tessaly Notes"}));
}

TEST(MicScan, AFailedQueryIsTheScansError) {
  auto machine = std::make_shared<Machine>();
  machine->failing("cannot connect to the audio server: Connection refused");
  auto scanned = scanner_of(machine)->scan_mic_apps();
  ASSERT_FALSE(scanned);
  EXPECT_EQ(debug_text(scanned.error()),
            R"(AudioProcessQuery("cannot connect to the audio server: Connection refused"))");
}

TEST(MicEvents, DebugText) {
  EXPECT_EQ(debug_text(MicEvent::started({{"zoom", "Zoom"}, {"slack", "Slack"}})),
            R"(MicStarted([InstalledApp { id: "zoom", name: "Zoom" }, )"
            R"(InstalledApp { id: "slack", name: "Slack" }]))");
  EXPECT_EQ(debug_text(MicEvent::stopped({})), "MicStopped([])");
}

class MicDetectorTest : public ::testing::Test {
 protected:
  void start() {
    start_mic_detector(detector_, callback_);
    settle();  // seeded, and waiting for its first poll
  }
  // One poll period passes; answers when the detector waits again.
  void poll() {
    clock_.advance(MIC_POLL_PERIOD);
    settle();
  }
  void settle() { ASSERT_TRUE(clock_.wait_for_waits_begun(++waits_)); }
  std::vector<MicEvent> events() {
    std::lock_guard lock(m_);
    return std::exchange(events_, {});
  }
  // Whether the detector thread has let go of the callback (it ended).
  bool released() const { return callback_.use_count() == 1; }

  VirtualClock clock_;
  uint64_t waits_ = 0;
  std::shared_ptr<Machine> machine_ = std::make_shared<Machine>();
  std::mutex m_;
  std::vector<MicEvent> events_;
  std::function<void(MicEvent)> on_event_ = [this](MicEvent e) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
  };
  MicCallback callback_ = std::make_shared<std::function<void(MicEvent)>>(
      [this](MicEvent e) { on_event_(std::move(e)); });
  MicDetector detector_{scanner_of(machine_), clock_};
  log::Capture logs_;
};

TEST_F(MicDetectorTest, ReportsOnlyTheChangesSinceTheLastSuccessfulScan) {
  machine_->capturing({{10, "Zoom"}});
  start();
  poll();
  EXPECT_TRUE(events().empty()) << "capturing at the start is the starting state";

  // In one poll A stops and B starts: the start comes first.
  machine_->capturing({{11, "Slack"}});
  poll();
  EXPECT_EQ(events(), (std::vector{MicEvent::started({{"slack", "Slack"}}),
                                   MicEvent::stopped({{"zoom", "Zoom"}})}));

  // A second process of an application, or a new name for its id, is no change.
  machine_->capturing({{11, "Slack"}, {12, "slack"}});
  poll();
  machine_->capturing({{12, "slack"}});
  poll();
  EXPECT_TRUE(events().empty());

  machine_->capturing({});
  poll();
  EXPECT_EQ(events(), std::vector{MicEvent::stopped({{"slack", "slack"}})});
  auto detected = logs_.find("detected");
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->target, "detect::mic::windows");
  EXPECT_EQ(detected->field("event"),
            R"(MicStarted([InstalledApp { id: "slack", name: "Slack" }]))");
}

TEST_F(MicDetectorTest, FailedScansReportNothingAndKeepThePreviousList) {
  machine_->failing("no server");
  start();
  EXPECT_EQ(logs_.count("failed_to_seed_windows_mic_apps"), 1u);

  machine_->failing(std::nullopt);
  machine_->capturing({{3, "zoom"}, {2, "Teams"}});
  poll();
  EXPECT_EQ(events(), std::vector{MicEvent::started({{"teams", "Teams"}, {"zoom", "zoom"}})});

  // While scans fail, an application starts and stops again: never reported.
  machine_->failing("Connection terminated");
  poll();
  machine_->capturing({{3, "zoom"}, {2, "Teams"}, {4, "Brief"}});
  poll();
  machine_->capturing({{3, "zoom"}, {2, "Teams"}});
  poll();
  machine_->failing(std::nullopt);
  poll();
  EXPECT_TRUE(events().empty());
  // The same failure over and over is written once.
  EXPECT_EQ(logs_.count("failed_to_refresh_windows_mic_apps"), 1u);
  EXPECT_EQ(logs_.find("failed_to_refresh_windows_mic_apps")->field("error"),
            R"(AudioProcessQuery("Connection terminated"))");
}

TEST_F(MicDetectorTest, StoppingAndRestarting) {
  stop_mic_detector(detector_);  // an empty handle: nothing
  machine_->capturing({{1, "zoom"}});
  start_mic_detector(detector_, callback_);
  stop_mic_detector(detector_);
  stop_mic_detector(detector_);
  EXPECT_FALSE(detector_.running());
  EXPECT_TRUE(released());
  EXPECT_TRUE(events().empty());

  // A start on a running handle stops the old thread; the new one seeds
  // afresh, so what captures now is not reported.
  machine_->capturing({});
  start();
  machine_->capturing({{1, "zoom"}});
  start();
  poll();
  EXPECT_TRUE(events().empty());
  machine_->capturing({});
  poll();
  EXPECT_EQ(events(), std::vector{MicEvent::stopped({{"zoom", "zoom"}})});
}

TEST_F(MicDetectorTest, AStopFromTheCallbackDoesNotWaitForItself) {
  on_event_ = [this](MicEvent e) {
    stop_mic_detector(detector_);
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
  };
  machine_->capturing({{1, "zoom"}});
  start();
  machine_->capturing({{2, "slack"}});
  clock_.advance(MIC_POLL_PERIOD);
  // The rest of that poll's reports still arrive; then the thread ends.
  EXPECT_TRUE(eventually([&] { return released(); }));
  EXPECT_FALSE(detector_.running());
  EXPECT_EQ(events(), (std::vector{MicEvent::started({{"slack", "slack"}}),
                                   MicEvent::stopped({{"zoom", "zoom"}})}));
}

// The detect thread looks at its handle while the detector's own callback
// stops it; a build with the thread sanitizer sees any unguarded access.
TEST_F(MicDetectorTest, TheOwnerMayLookAtTheHandleWhileTheCallbackStopsIt) {
  std::atomic<bool> stopped{false};
  on_event_ = [this, &stopped](MicEvent) {
    stop_mic_detector(detector_);
    stopped = true;
  };
  machine_->capturing({{1, "zoom"}});
  start();
  machine_->capturing({});
  clock_.advance(MIC_POLL_PERIOD);
  // Each look is a real read of the handle (kept by the volatile store).
  volatile bool seen_running = false;
  while (!stopped.load()) seen_running = detector_.running();
  (void)seen_running;
  EXPECT_FALSE(detector_.running());
  EXPECT_TRUE(eventually([&] { return released(); }));

  // The handle still owns the stopped thread: a new start joins it first.
  on_event_ = [this](MicEvent e) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
  };
  start();
  EXPECT_TRUE(detector_.running());
  machine_->capturing({{2, "slack"}});
  poll();
  EXPECT_EQ(events(), std::vector{MicEvent::started({{"slack", "slack"}})});
}

TEST_F(MicDetectorTest, ADetectorDestroyedByItsOwnCallbackLeavesItsThreadToTheProcesssKeeper) {
  auto owned = std::make_unique<MicDetector>(scanner_of(machine_), clock_);
  std::mutex m;
  std::condition_variable cv;
  bool destroyed = false;
  bool go_on = false;
  on_event_ = [&](MicEvent) {
    std::unique_lock lock(m);
    if (destroyed) return;
    owned.reset();
    destroyed = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go_on; });
  };
  machine_->capturing({});
  start_mic_detector(*owned, callback_);
  settle();
  machine_->capturing({{1, "zoom"}});
  clock_.advance(MIC_POLL_PERIOD);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return destroyed; });
  }
  // The thread still runs (inside the callback): the keeper has it.
  const auto running = late_threads().running();
  EXPECT_NE(std::find(running.begin(), running.end(), "windows-mic-detector"), running.end());
  {
    std::lock_guard lock(m);
    go_on = true;
  }
  cv.notify_all();
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(30)).empty());
  EXPECT_TRUE(released()) << "the thread was joined before it let go of the callback";
}

TEST_F(MicDetectorTest, AnUnexpectedFailureEndsTheThreadAndIsLoggedAtTheStop) {
  start();
  machine_->fault = true;
  clock_.advance(MIC_POLL_PERIOD);
  EXPECT_TRUE(eventually([&] { return released(); })) << "an ended detector holds no sender";
  EXPECT_EQ(logs_.count("windows_mic_detector_thread_panicked"), 0u);
  stop_mic_detector(detector_);
  auto logged = logs_.find("windows_mic_detector_thread_panicked");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->level, log::Level::Error);
}

}  // namespace
}  // namespace velmor::detect
