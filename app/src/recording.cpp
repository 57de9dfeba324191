#include "app/recording.hpp"

#include <utility>

#include "app/settings.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace velmor::app {

namespace {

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
    // Closing pop-ups may wait for the pop-up thread to start; that wait is
    // on a thread the application owns and joins, the caller never waits.
    auto closing = Thread::spawn({}, [close = std::move(close)](std::stop_token) { close(); });
    if (closing) app.own_thread(std::move(*closing));
  }
}

audio_plugin::RecordingId current_recording(AppState& state) {
  auto slot = state.recording.lock();
  if (slot.poisoned() || !*slot) return 0;
  return (*slot)->id();
}

Result<std::unique_ptr<audio_plugin::ActiveRecording>> take_recording(
    AppState& state, std::optional<audio_plugin::RecordingId> expected) {
  auto slot = state.recording.lock();
  if (slot.poisoned()) return fail(std::string(kPoisonedLockText));
  if (expected && (!*slot || (*slot)->id() != *expected)) {
    return std::unique_ptr<audio_plugin::ActiveRecording>();
  }
  return std::move(*slot);
}

void recording_started(const framework::AppHandle& app) {
  clear_pending_card(app);
  refresh_tray(app);
}

audio_plugin::CaptureSummary finish_recording(
    const framework::AppHandle& app, std::unique_ptr<audio_plugin::ActiveRecording> recording,
    Instant now) {
  AppState& state = app.state<AppState>();
  state.degraded.store(false);
  snooze_active_meeting_apps(app, now + kMeetingSnoozeAfterStop);
  clear_pending_card(app);
  close_recorder_window(app);
  refresh_tray(app);
  return audio_plugin::end_recording(std::move(recording));
}

}  // namespace velmor::app
