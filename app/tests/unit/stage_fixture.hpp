// A headless application with scripted displays and windows, a keep-awake
// launcher that counts, and a log of the events sent to the main window.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/registry.hpp"
#include "app/feed.hpp"
#include "app/stages.hpp"
#include "app/state.hpp"
#include "dispatcher_support.hpp"
#include "framework/event_loop.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/fake_displays.hpp"

namespace velmor::app::testing {

// Turns the main loop until `done()` holds (at most 5 s). A condition that
// another thread changes does not wake the loop, so it is looked at every
// few milliseconds.
inline bool settle(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (framework::run_until(done, std::chrono::milliseconds(5))) return true;
  }
  return done();
}

class CountingKeepAwake final : public KeepAwakeLauncher {
 public:
  struct Process final : KeepAwakeProcess {
    explicit Process(CountingKeepAwake* owner) : owner(owner) {}
    void stop() override { ++owner->stops; }
    bool holds() const override { return !owner->given_up; }
    CountingKeepAwake* owner;
  };
  std::unique_ptr<KeepAwakeProcess> start() override {
    ++starts;
    if (unavailable) return nullptr;
    return std::make_unique<Process>(this);
  }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  bool unavailable = false;
  // Every process started has run out of ways to keep the display awake.
  std::atomic<bool> given_up{false};
};

class StageFixture : public commands::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    if (const char* old = getenv("VELMOR_URL")) old_url_ = old;
    setenv("VELMOR_URL", "https://app.velmor.localhost/", 1);
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<Stages>(keep_awake_));
    builder.manage(std::make_shared<Feed>());
    builder.manage(std::shared_ptr<Displays>(displays_));
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    extend(builder);
    app_.emplace(make_app(std::move(builder)));
    for (const char* name :
         {"stage-screens", "stage-frame", "stage-frame-gone", "velmor://action"}) {
      app().listen(name, [this, name = std::string(name)](const framework::Json& payload) {
        std::lock_guard g(m_);
        events_.emplace_back(name, framework::to_json_text(payload));
      });
    }
    registry_ = commands::build_command_registry();
  }
  void TearDown() override {
    app_.reset();
    old_url_ ? setenv("VELMOR_URL", old_url_->c_str(), 1) : unsetenv("VELMOR_URL");
  }
  // More managed states for a test's own fixture.
  virtual void extend(framework::Builder&) {}

  framework::AppHandle app() { return app_->handle(); }

  // Calls a page command from the main window and waits for its answer:
  // "ok <json>" or "err <text>".
  std::string run(const std::string& command, framework::Json args = framework::Json::object()) {
    commands::testing::AnswerLog log;
    EXPECT_TRUE(call(app(), registry_, command, framework::Payload(std::move(args)), log));
    // Task commands answer from a runtime thread, which does not wake the
    // main loop.
    EXPECT_TRUE(log.wait_for(1));
    auto answers = log.answers();
    if (answers.empty()) return "no answer";
    const auto& a = answers.front();
    return (a.ok ? "ok " : "err ") +
           (a.ok ? framework::to_json_text(a.value) : a.value.get<std::string>());
  }

  // Events sent so far as "name payload", after letting the main thread
  // deliver the ones queued.
  std::vector<std::string> events(size_t at_least = 0) {
    // The events emitted so far are queued to the main thread ahead of this
    // marker.
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    framework::post_to_main([delivered] { *delivered = true; });
    settle([&] { return delivered->load(); });
    settle([&] {
      std::lock_guard g(m_);
      return events_.size() >= at_least;
    });
    std::lock_guard g(m_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name + " " + payload);
    return out;
  }
  void clear_events() {
    events();
    std::lock_guard g(m_);
    events_.clear();
  }

  std::shared_ptr<CountingKeepAwake> keep_awake_ = std::make_shared<CountingKeepAwake>();
  std::shared_ptr<FakeDisplays> displays_ = std::make_shared<FakeDisplays>();
  std::shared_ptr<FakeAppWindows> windows_ = std::make_shared<FakeAppWindows>();
  std::shared_ptr<const commands::CommandRegistry> registry_;
  std::optional<framework::App> app_;
  std::optional<std::string> old_url_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace velmor::app::testing
