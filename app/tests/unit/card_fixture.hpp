// A headless application for the prompt-card tests: the shared states, a
// scripted main window, a recording pop-up sink, a shell opener that only
// records, and virtual time.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/actions/page_actions.hpp"
#include "app/agenda_state.hpp"
#include "app/cards/prompt_cards.hpp"
#include "app/detect/detect_state.hpp"
#include "app/notes_ready.hpp"
#include "app/recording.hpp"
#include "app/recovery/note_end.hpp"
#include "app/stages.hpp"
#include "app/state.hpp"
#include "app/windows/app_windows.hpp"
#include "eventually.hpp"
#include "framework/app.hpp"
#include "framework/event_loop.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/fake_shell_launcher.hpp"
#include "unit/stored_recording.hpp"

namespace velmor::app::testing {

inline constexpr std::string_view kTestPlatform = "https://app.velmor.localhost";

// Records every card pop-up instead of showing it.
class RecordedPopups final : public CardPopups {
 public:
  void show(notification::Notification popup, bool close_others_first) override {
    std::lock_guard g(m_);
    shown_.push_back({std::move(popup), close_others_first});
  }
  struct Shown {
    notification::Notification popup;
    bool close_others_first = false;
  };
  std::vector<Shown> shown() const {
    std::lock_guard g(m_);
    return shown_;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& s : shown()) out.push_back(s.popup.key.value_or(""));
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<Shown> shown_;
};

class CardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<AgendaState>());
    builder.manage(std::make_shared<NotesReady>());
    builder.manage(std::make_shared<Stages>());
    builder.manage(std::make_shared<RecordingNeighbours>());
    builder.manage(std::make_shared<NativeStops>());
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    builder.manage<CardPopups>(popups_);
    extend(builder);
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    manage_detect_state(app());
    windows_->add("main", std::string(kTestPlatform) + "/notes/");
    windows_->clear();
    app().listen(std::string(kPageActionEvent), [this](const framework::Json& payload) {
      std::lock_guard g(m_);
      actions_.push_back(payload.value("action", ""));
    });
  }
  void TearDown() override {
    EXPECT_EQ(clock_.waiters(), 0u) << "a thread still waits on the test's clock";
    app_.reset();
  }

  // Lets the note-end watchdog that an "end" action started run out in
  // virtual time, the page having ended the note meanwhile.
  void finish_note_end_watchdog() {
    *state().recording.lock() = nullptr;
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(std::chrono::minutes(2));
    EXPECT_TRUE(audio_plugin::testing::eventually([&] { return clock_.waiters() == 0; }));
  }

  // The page actions delivered so far (the main loop turned until
  // `expected` came).
  std::vector<std::string> actions(size_t expected = 0) {
    // With nothing expected the loop turns for a moment, so that an action
    // sent by mistake would show.
    framework::run_until(
        [&] {
          std::lock_guard g(m_);
          return expected != 0 && actions_.size() >= expected;
        },
        expected == 0 ? std::chrono::milliseconds(50) : std::chrono::milliseconds(1000));
    std::lock_guard g(m_);
    return actions_;
  }

  // What a test adds to the application (plug-ins, other states).
  virtual void extend(framework::Builder&) {}

  framework::AppHandle app() { return app_->handle(); }
  AppState& state() { return app().state<AppState>(); }
  Mutex<DetectRecord>::Guard detect() { return lock_detect_state(app().state<DetectState>()); }
  Mutex<Agenda>::Guard agenda() { return lock_agenda_state(app().state<AgendaState>()); }
  std::optional<PromptCard> pending() { return *state().pending_card.lock(); }
  void set_pending(PromptCard card) { *state().pending_card.lock() = std::move(card); }

  // Starts a recording that began `ago` before the virtual wall clock's now.
  void record(std::chrono::milliseconds ago = std::chrono::milliseconds(0)) {
    *state().recording.lock() = stored_recording(unix_millis(clock_.system_now()) - ago.count());
  }
  template <class F>
  void settings(F edit) {
    edit(*state().settings.lock());
  }
  std::vector<std::string> opened() {
    std::lock_guard g(launcher_->m);
    return launcher_->targets;
  }

  VirtualClock clock_;
  system::EnvLookup env_ = system::fixed_environment({{"VELMOR_URL", std::string(kTestPlatform)}});
  std::shared_ptr<FakeAppWindows> windows_ = std::make_shared<FakeAppWindows>();
  std::shared_ptr<RecordedPopups> popups_ = std::make_shared<RecordedPopups>();
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  ScopedShellLauncher scoped_launcher_{launcher_};
  std::optional<framework::App> app_;
  std::mutex m_;
  std::vector<std::string> actions_;
};

// An agenda event from `start` to `end`, both relative to `now`.
inline Event agenda_event(std::string id, SystemTime now, std::chrono::seconds start,
                          std::chrono::seconds end, std::string platform = "") {
  Event e;
  e.id = id;
  e.name = "Event " + id;
  e.url = "https://zoom.us/j/1234567890?pwd=secret";
  e.start = now + start;
  e.end = now + end;
  e.platform = std::move(platform);
  return e;
}

}  // namespace velmor::app::testing
