#include "app/recording.hpp"

#include <utility>

#include "app/settings.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

// The slot keeps recording control's recording behind the application's own
// view of it; the start time is copied so that a reader holding the entry
// never needs the recording itself.
class RecordingEntry final : public ActiveRecording {
 public:
  explicit RecordingEntry(std::unique_ptr<audio_plugin::ActiveRecording> recording)
      : started_unix_ms_(recording->started_unix_ms()), recording_(std::move(recording)) {}
  uint64_t started_unix_ms() const override { return started_unix_ms_; }
  // Read under the slot's lock, while the slot still holds the recording.
  bool mic_trouble() const override { return recording_ && recording_->capture_warning(); }
  std::unique_ptr<audio_plugin::ActiveRecording> release() { return std::move(recording_); }

 private:
  uint64_t started_unix_ms_;
  std::unique_ptr<audio_plugin::ActiveRecording> recording_;
};

std::unique_ptr<audio_plugin::ActiveRecording> unwrap(std::shared_ptr<ActiveRecording> entry) {
  if (auto* ours = dynamic_cast<RecordingEntry*>(entry.get())) return ours->release();
  // Something else was stored: dropping it is all a stop can do.
  return nullptr;
}

class LockedSlot final : public audio_plugin::RecordingSlot {
 public:
  explicit LockedSlot(Mutex<std::shared_ptr<ActiveRecording>>::Guard guard)
      : guard_(std::move(guard)) {}
  std::unique_ptr<audio_plugin::ActiveRecording> take() override {
    return unwrap(std::exchange(*guard_, nullptr));
  }
  void store(std::unique_ptr<audio_plugin::ActiveRecording> recording) override {
    *guard_ = slot_entry(std::move(recording));
  }

 private:
  Mutex<std::shared_ptr<ActiveRecording>>::Guard guard_;
};

RecordingNeighbours::Parts neighbours(const framework::AppHandle& app) {
  auto* n = app ? app.try_state<RecordingNeighbours>() : nullptr;
  return n ? n->parts() : RecordingNeighbours::Parts{};
}

}  // namespace

void RecordingNeighbours::install(const std::function<void(Parts&)>& edit) {
  std::lock_guard lock(m_);
  edit(parts_);
}

RecordingNeighbours::Parts RecordingNeighbours::parts() const {
  std::lock_guard lock(m_);
  return parts_;
}

void snooze_active_meeting_apps(const framework::AppHandle& app, Instant until) {
  if (auto snooze = neighbours(app).snooze_active_meeting_apps) snooze(until);
}

void close_recorder_window(const framework::AppHandle& app) {
  if (auto close = neighbours(app).close_recorder_window) close(app);
}

void refresh_tray(const framework::AppHandle& app) {
  if (auto refresh = neighbours(app).refresh_tray) refresh(app);
}

void clear_pending_card(const framework::AppHandle& app) {
  std::optional<PromptCard> card;
  {
    auto pending = lock_part(app.state<AppState>().pending_card, "pending card");
    card = std::exchange(*pending, std::nullopt);
  }
  if (!card) return;
  if (auto close = neighbours(app).close_popups) {
    // Closing pop-ups waits on their own thread; the caller never does.
    (void)spawn_detached({}, std::move(close));
  }
}

std::shared_ptr<ActiveRecording> slot_entry(
    std::unique_ptr<audio_plugin::ActiveRecording> recording) {
  if (!recording) return nullptr;
  return std::make_shared<RecordingEntry>(std::move(recording));
}

Result<std::unique_ptr<audio_plugin::ActiveRecording>> take_recording(AppState& state) {
  std::shared_ptr<ActiveRecording> entry;
  {
    auto slot = state.recording.lock();
    if (slot.poisoned()) return fail(std::string(kPoisonedLockText));
    entry = std::exchange(*slot, nullptr);
  }
  return unwrap(std::move(entry));
}

std::weak_ptr<ActiveRecording> current_recording(AppState& state) {
  auto slot = state.recording.lock();
  if (slot.poisoned()) return {};
  return *slot;
}

Result<std::unique_ptr<audio_plugin::ActiveRecording>> take_recording_if(
    AppState& state, const std::weak_ptr<ActiveRecording>& expected) {
  const std::shared_ptr<ActiveRecording> wanted = expected.lock();
  std::shared_ptr<ActiveRecording> entry;
  {
    auto slot = state.recording.lock();
    if (slot.poisoned()) return fail(std::string(kPoisonedLockText));
    if (!wanted || *slot != wanted) return std::unique_ptr<audio_plugin::ActiveRecording>();
    entry = std::exchange(*slot, nullptr);
  }
  return unwrap(std::move(entry));
}

audio_plugin::CaptureSummary finish_recording(
    const framework::AppHandle& app, std::unique_ptr<audio_plugin::ActiveRecording> recording,
    Instant now) {
  AppState& state = app.state<AppState>();
  *lock_part(state.recording_started, "recording start") = std::nullopt;
  state.degraded.store(false);
  snooze_active_meeting_apps(app, now + kMeetingSnoozeAfterStop);
  clear_pending_card(app);
  close_recorder_window(app);
  refresh_tray(app);
  return audio_plugin::end_recording(std::move(recording));
}

AppRecordingHost::AppRecordingHost(framework::AppHandle app, AppState& state, EnvLookup env)
    : app_(std::move(app)), state_(state), env_(std::move(env)) {}

Result<std::unique_ptr<audio_plugin::RecordingSlot>> AppRecordingHost::lock_recording_slot() {
  auto guard = state_.recording.lock();
  if (guard.poisoned()) return fail(std::string(kPoisonedLockText));
  return std::unique_ptr<audio_plugin::RecordingSlot>(
      std::make_unique<LockedSlot>(std::move(guard)));
}

audio_plugin::StartSettings AppRecordingHost::start_settings() {
  auto settings = lock_part(state_.settings, "settings");
  return {settings->backup_days, settings->keep_raw_mic, settings->aec_engine};
}

std::optional<std::filesystem::path> AppRecordingHost::app_data_dir() {
  return app::app_data_dir(env_);
}

void AppRecordingHost::set_recording_started(Instant at) {
  *lock_part(state_.recording_started, "recording start") = at;
}

void AppRecordingHost::clear_pending_card() {
  app::clear_pending_card(app_);
}

void AppRecordingHost::refresh_tray() {
  app::refresh_tray(app_);
}

}  // namespace velmor::app
