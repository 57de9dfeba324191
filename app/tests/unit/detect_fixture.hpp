// A headless application set up for meeting detection: AppState with a
// settings file in a fresh folder, DetectState, and prompts that record what
// the detect thread started. Shared by the unit and integration tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/detect/detect_state.hpp"
#include "app/detect/meeting_prompts.hpp"
#include "app/recording.hpp"
#include "app/state.hpp"
#include "framework/app.hpp"
#include "unit/test_support.hpp"
#include "util/channel.hpp"

namespace velmor::app::testing {

struct StartPrompt {
  std::string app_id;
  std::string name;
  bool operator==(const StartPrompt&) const = default;
};
struct EndPrompt {
  uint64_t generation = 0;
  bool operator==(const EndPrompt&) const = default;
};
using Prompt = std::variant<StartPrompt, EndPrompt>;

// Each prompt thread the detect thread starts reports here.
class RecordedPrompts final : public MeetingPrompts {
 public:
  RecordedPrompts() {
    auto [tx, rx] = make_channel<Prompt>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  void meeting_start_prompt_thread(framework::AppHandle, std::stop_token, std::string app_id,
                                   std::string display_name) override {
    tx_.send(StartPrompt{std::move(app_id), std::move(display_name)});
  }
  void meeting_end_prompt_thread(framework::AppHandle, std::stop_token,
                                 uint64_t generation) override {
    tx_.send(EndPrompt{generation});
  }
  // The next prompt within `limit`.
  std::optional<Prompt> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::optional<Prompt> p;
    rx_.recv_for(p, limit);
    return p;
  }
  // Whether no prompt arrives within a short while.
  bool quiet() { return !next(std::chrono::milliseconds(100)); }

 private:
  Sender<Prompt> tx_;
  Receiver<Prompt> rx_;
};

// Counts the times settings.json is put in place in a folder (renamed over
// the old one, as every save does).
class SaveCounter {
 public:
  explicit SaveCounter(const std::filesystem::path& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~SaveCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;

  // Saves since the last call.
  int saves() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) return n;
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && std::strcmp(e->name, "settings.json") == 0) ++n;
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

 private:
  int fd_ = -1;
};

class DetectionApp {
 public:
  DetectionApp() : app_(build()) {
    *lock_part(state().settings_path, "settings path") = folder_ / "settings.json";
  }

  framework::AppHandle handle() const { return app_.handle(); }
  AppState& state() const { return handle().state<AppState>(); }
  DetectRecord record() const { return *lock_detect_state(handle().state<DetectState>()); }
  Settings settings() const { return *lock_part(state().settings, "settings"); }
  template <class F>
  void edit_settings(F&& edit) {
    edit(*lock_part(state().settings, "settings"));
  }
  RecordedPrompts& prompts() const { return *prompts_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  framework::App build() {
    framework::Context context;
    context.identifier = "app.velmor.desktop";
    framework::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<RecordingNeighbours>());
    builder.manage<MeetingPrompts>(prompts_);
    framework::App app = std::move(builder).build_headless(std::move(context));
    manage_detect_state(app.handle());
    return app;
  }

  TempDir folder_;
  std::shared_ptr<RecordedPrompts> prompts_ = std::make_shared<RecordedPrompts>();
  framework::App app_;
};

}  // namespace velmor::app::testing
