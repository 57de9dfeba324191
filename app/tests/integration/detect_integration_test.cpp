// The detect thread on the test audio server: real recording clients, named
// as meeting applications and browsers are on Linux, and the program's own
// recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "app/agenda_state.hpp"
#include "app/cards/card_prompts.hpp"
#include "app/detect/detect_thread.hpp"
#include "recording_fakes.hpp"
#include "support/eventually.hpp"
#include "support/meeting_window_process.hpp"
#include "support/pulse_test_env.hpp"
#include "support/recording_client.hpp"
#include "unit/card_fixture.hpp"
#include "unit/detect_fixture.hpp"
#include "util/log.hpp"
#include "velmor-audio/recording.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using audio::testing::eventually;
using detect::testing::Recorder;
using testing::EndPrompt;
using testing::Prompt;
using testing::RecordedPrompts;
using testing::SaveCounter;
using testing::StartPrompt;

class DetectThreadOnPulse : public audio::testing::PulseTestEnv {
 protected:
  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    // A meeting application as far as detection can tell: its executable is
    // called zoom.
    std::filesystem::copy_file("/usr/bin/pacat", bin_.path() / "zoom");
    zoom_ = (bin_.path() / "zoom").string();

    auto [tx, rx] = make_channel<detect::MicEvent>();
    thread_ = std::thread([this, tx = std::move(tx), rx = std::move(rx)]() mutable {
      run_detect_thread(app_.handle(), std::move(tx), std::move(rx), detector_, stop_.get_token());
    });
    ASSERT_TRUE(eventually([&] { return scans_->load() >= 1; })) << "no seed scan";
  }
  void TearDown() override {
    if (thread_.joinable()) {
      stop_.request_stop();
      thread_.join();
    }
    PulseTestEnv::TearDown();
  }

  testing::DetectionApp app_;
  SaveCounter saves_{app_.folder()};
  testing::TempDir bin_;
  std::string zoom_;
  std::shared_ptr<std::atomic<int>> scans_ = std::make_shared<std::atomic<int>>(0);
  detect::MicDetector detector_{detect::testing::counted_system_scanner(scans_)};
  std::stop_source stop_;
  std::thread thread_;
};

TEST_F(DetectThreadOnPulse, AProgramNamedLikeATableEntryIsAMeeting) {
  Recorder meeting(zoom_, audio::testing::test_mic());
  ASSERT_TRUE(meeting.ok());
  EXPECT_EQ(app_.prompts().next(3s), Prompt(StartPrompt{"zoom", "Zoom"}));
  DetectRecord record = app_.record();
  EXPECT_EQ(record.active_apps, std::unordered_set<std::string>{"zoom"});
  EXPECT_EQ(record.generation, 1u);
  EXPECT_EQ(saves_.saves(), 0) << "a meeting application is not a recent microphone user";

  // Another program on the microphone is remembered, once.
  Recorder other("parecord", audio::testing::test_mic());
  ASSERT_TRUE(other.ok());
  int saved = 0;
  ASSERT_TRUE(eventually([&] { return (saved += saves_.saves()) > 0; }, 3s));
  EXPECT_EQ(app_.settings().recent_mic_apps, std::vector<std::string>{"pacat"});
  EXPECT_TRUE(app_.prompts().quiet());
  EXPECT_EQ(saved + saves_.saves(), 1);

  meeting.stop();
  other.stop();
  EXPECT_EQ(app_.prompts().next(3s), Prompt(EndPrompt{2}));
  EXPECT_TRUE(app_.record().active_apps.empty());
}

// The program records the microphone itself: its own stream is no other
// application's, whether the scan knows it by the process or by the
// application id the stream carries.
TEST_F(DetectThreadOnPulse, TheProgramsOwnRecordingIsNoMicrophoneUser) {
  log::Capture logs;
  audio_plugin::testing::FakeApp host;
  auto started = host.start(
      audio_plugin::system_recording_platform(), [](std::vector<uint8_t>) {}, std::nullopt, false);
  ASSERT_TRUE(started) << started.error().text;
  // A copy of the program elsewhere (another process) carries the same id.
  Recorder copy("parecord", audio::testing::test_mic(),
                {"--property=application.id=app.velmor.desktop"});
  ASSERT_TRUE(copy.ok());

  // The server lists the program's stream, with the program's id on it.
  auto sessions = detect::system_capture_sessions();
  ASSERT_TRUE(eventually([&] {
    auto listed = sessions->active_capture_sessions();
    return listed && std::any_of(listed->begin(), listed->end(), [](const auto& s) {
             return s.pid == uint32_t(::getpid()) && s.application_id == "app.velmor.desktop";
           });
  }));
  // Three more scans see both streams and report nothing.
  const int seen = scans_->load();
  ASSERT_TRUE(eventually([&] { return scans_->load() >= seen + 3; }, 10s));
  EXPECT_EQ(logs.count("detected"), 0u) << "the detector reported the program's own streams";
  EXPECT_TRUE(app_.prompts().quiet());
  EXPECT_TRUE(app_.settings().recent_mic_apps.empty());
  EXPECT_EQ(saves_.saves(), 0);
  (void)audio_plugin::end_recording(host.take());
  copy.stop();

  // Detection was on all along: another program is remembered.
  Recorder other("parecord", audio::testing::test_mic());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(eventually([&] { return !app_.settings().recent_mic_apps.empty(); }, 5s));
  EXPECT_EQ(app_.settings().recent_mic_apps, std::vector<std::string>{"pacat"});
}

// The start prompts with their real cards (the desktop's meeting-window scan,
// the system clock); end prompts are only recorded, as they wait ten seconds
// for nothing here. The test waits for every start prompt to have ended.
class StartCards final : public MeetingPrompts {
 public:
  explicit StartCards(std::shared_ptr<RecordedPrompts> ends)
      : ends_(std::move(ends)), cards_(system_clock(), system_meeting_window_scanner(), [] {
          return PermissionStatus{PermissionState::Granted, PermissionState::Granted,
                                  PermissionState::Granted};
        }) {}

  void meeting_start_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                   std::string app_id, std::string display_name) override {
    {
      std::lock_guard lock(m_);
      ++running_;
    }
    cards_.meeting_start_prompt_thread(std::move(app), stop, std::move(app_id),
                                       std::move(display_name));
    {
      std::lock_guard lock(m_);
      --running_;
      ++ended_;
    }
    cv_.notify_all();
  }
  void meeting_end_prompt_thread(framework::AppHandle app, std::stop_token stop,
                                 uint64_t generation) override {
    ends_->meeting_end_prompt_thread(std::move(app), stop, generation);
  }
  // Whether every start prompt has ended within `limit`.
  bool all_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return running_ == 0; });
  }
  // Whether `count` start prompts have ended in all within `limit`.
  bool ended(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return ended_ >= count; });
  }

 private:
  std::shared_ptr<RecordedPrompts> ends_;
  CardPrompts cards_;
  std::mutex m_;
  std::condition_variable cv_;
  int running_ = 0;
  int ended_ = 0;
};

class StartCardsOnPulse : public audio::testing::PulseTestEnv {
 protected:
  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<AgendaState>());
    builder.manage(std::make_shared<RecordingNeighbours>());
    builder.manage<CardPopups>(popups_);
    builder.manage<MeetingPrompts>(prompts_);
    framework::Context context;
    context.identifier = "app.velmor.desktop";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    manage_detect_state(app_->handle());
    {
      auto settings = lock_part(app_->handle().state<AppState>().settings, "settings");
      settings->detect_delay_secs = 1;
      settings->detect_meetings = true;
      settings->auto_notes = false;
    }
    auto [tx, rx] = make_channel<detect::MicEvent>();
    thread_ = std::thread([this, tx = std::move(tx), rx = std::move(rx)]() mutable {
      run_detect_thread(app_->handle(), std::move(tx), std::move(rx), detector_, stop_.get_token());
    });
    ASSERT_TRUE(eventually([&] { return scans_->load() >= 1; })) << "no seed scan";
  }
  void TearDown() override {
    if (thread_.joinable()) {
      stop_.request_stop();
      thread_.join();
    }
    if (app_) {
      EXPECT_TRUE(prompts_->all_ended(20s)) << "a start prompt still runs";
    }
    app_.reset();
    PulseTestEnv::TearDown();
  }
  // A recording client: pacat under the given file name.
  std::string program_named(const std::string& name) {
    const auto path = bin_.path() / name;
    if (!std::filesystem::exists(path)) std::filesystem::copy_file("/usr/bin/pacat", path);
    return path.string();
  }
  std::optional<PromptCard> pending() {
    return *lock_part(app_->handle().state<AppState>().pending_card, "pending card");
  }

  testing::TempDir bin_;
  std::shared_ptr<testing::RecordedPrompts> ends_ = std::make_shared<testing::RecordedPrompts>();
  std::shared_ptr<StartCards> prompts_ = std::make_shared<StartCards>(ends_);
  std::shared_ptr<testing::RecordedPopups> popups_ = std::make_shared<testing::RecordedPopups>();
  std::optional<framework::App> app_;
  std::shared_ptr<std::atomic<int>> scans_ = std::make_shared<std::atomic<int>>(0);
  detect::MicDetector detector_{detect::testing::counted_system_scanner(scans_)};
  std::stop_source stop_;
  std::thread thread_;
};

// Meeting programs and browsers under the names Linux gives them: each one
// that starts recording brings up the start card, named as the tables name
// a meeting application and by its own name for a browser.
TEST_F(StartCardsOnPulse, MeetingProgramsAndBrowsersUnderTheirLinuxNames) {
  struct Case {
    std::string executable;
    std::vector<std::string> environment;
    std::string app_id;
    std::string card_name;
  } cases[] = {
      {"firefox-esr", {}, "firefox-esr", "firefox-esr"},  // Debian's browser
      {"teams-for-linux", {}, "teams-for-linux", "Microsoft Teams"},
      {"google-chrome-stable", {}, "google-chrome-stable", "google-chrome-stable"},
      {"microsoft-edge-stable", {}, "microsoft-edge-stable", "microsoft-edge-stable"},
      // A sandboxed program is known by its Flatpak id, a snap's by its name.
      {"sandboxed-app", {"FLATPAK_ID=us.zoom.Zoom"}, "us.zoom.zoom", "Zoom"},
      {"snapped-app", {"SNAP_NAME=zoom-client"}, "zoom-client", "Zoom"},
  };
  uint64_t generation = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const size_t shown = popups_->shown().size();
    detect::testing::Recorder client(program_named(c.executable), audio::testing::test_mic(), {},
                                     c.environment);
    ASSERT_TRUE(client.ok());
    // Detection looks once a second; the start prompt waits a second more.
    ASSERT_TRUE(eventually([&] { return popups_->shown().size() > shown; }, 15s))
        << "no start card";
    const auto card = pending();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->kind, "start");
    EXPECT_EQ(card->app_id, c.app_id);
    EXPECT_EQ(card->app_name, c.card_name);
    client.stop();
    generation += 2;
    EXPECT_EQ(ends_->next(5s), testing::Prompt(testing::EndPrompt{generation}));
  }
}

// A meeting program sandboxed as a Flatpak runs in a pid namespace of its
// own and tells the server its number there, which here is another
// process's: it still brings up the start card, under its own name.
TEST_F(StartCardsOnPulse, AMeetingProgramInAPidNamespaceOfItsOwn) {
  const auto launcher = detect::testing::own_pid_namespace();
  if (!launcher) GTEST_SKIP() << "this machine allows no pid namespace of our own";
  detect::testing::Recorder client(program_named("sandboxed-app"), audio::testing::test_mic(), {},
                                   {"FLATPAK_ID=us.zoom.Zoom"}, *launcher);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(eventually([&] { return !popups_->shown().empty(); }, 15s)) << "no start card";
  const auto card = pending();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, "start");
  EXPECT_EQ(card->app_id, "us.zoom.zoom");
  EXPECT_EQ(card->app_name, "Zoom");
  client.stop();
  EXPECT_EQ(ends_->next(5s), testing::Prompt(testing::EndPrompt{2}));
}

// A browser sandboxed in a pid namespace of its own (as a Flatpak runs it)
// writes its number there into its windows and tells the audio server the
// same. Its windows are still its own: with only an ordinary page open its
// recording brings up no card, and with a meeting open the card names the
// meeting's platform and title, as for the browser outside a sandbox.
TEST_F(StartCardsOnPulse, ASandboxedBrowsersCardFollowsItsWindows) {
  const auto launcher = detect::testing::own_pid_namespace();
  if (!launcher) GTEST_SKIP() << "this machine allows no pid namespace of our own";
  const std::string meeting_window = VELMOR_MEETING_WINDOW;
  const std::string browser_window =
      meeting_window.substr(0, meeting_window.rfind('/') + 1) + "firefox";
  struct Case {
    std::vector<std::string> window;
    std::optional<std::pair<std::string, std::string>> card;  // its name and title
  } cases[] = {
      {{"--title", "Recipes - Mozilla Firefox"}, std::nullopt},
      {{"--title", "Weekly planning - Google Meet", "--button", "Leave call"},
       std::pair<std::string, std::string>{"Google Meet", "Weekly planning - Google Meet"}},
  };
  const auto scanner = system_meeting_window_scanner();
  uint64_t generation = 0;
  int prompts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window[1]);
    detect::testing::MeetingWindowProcess window(browser_window, c.window, *launcher);
    ASSERT_TRUE(window.ready());
    // Its page reaches the accessibility bus a moment after it is shown.
    ASSERT_TRUE(eventually(
        [&] {
          const auto windows = scanner->scan_meeting_windows();
          return std::any_of(windows.begin(), windows.end(),
                             [&](const auto& w) { return w.pid == window.program_pid(); });
        },
        10s))
        << "the scan never showed the window as its process's";
    const size_t shown = popups_->shown().size();
    detect::testing::Recorder client(program_named("firefox"), audio::testing::test_mic(), {}, {},
                                     *launcher);
    ASSERT_TRUE(client.ok());
    // Detection looks once a second; the start prompt waits a second more,
    // then reads the windows.
    ASSERT_TRUE(prompts_->ended(++prompts, 15s)) << "no start prompt";
    if (!c.card) {
      EXPECT_EQ(popups_->shown().size(), shown) << "a card for an ordinary page";
    } else {
      ASSERT_GT(popups_->shown().size(), shown) << "no start card";
      const auto card = pending();
      ASSERT_TRUE(card);
      EXPECT_EQ(card->kind, "start");
      EXPECT_EQ(card->app_id, "firefox");
      EXPECT_EQ(card->app_name, c.card->first);
      EXPECT_EQ(card->subject, c.card->second);
    }
    client.stop();
    generation += 2;
    EXPECT_EQ(ends_->next(5s), testing::Prompt(testing::EndPrompt{generation}));
  }
}

}  // namespace
}  // namespace velmor::app
