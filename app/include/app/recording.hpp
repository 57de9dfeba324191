// The application's side of a recording: taking it out of AppState's slot,
// and what the application does around a start and a stop in the
// subsystems next to the recording.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/state.hpp"
#include "framework/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "velmor-audio/active_recording.hpp"

namespace velmor::app {

// The answer to a caller that meets the recording slot's lock poisoned.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// How long every meeting application that is active when a note is stopped
// keeps its start prompt quiet.
inline constexpr std::chrono::seconds kMeetingSnoozeAfterStop{1800};

// What a start and a stop ask of subsystems that join the application on
// their own schedule: meeting detection, the pop-up notifications, the
// recorder window and the tray. Each subsystem installs its part when it is
// set up; a part not installed does nothing.
class RecordingNeighbours {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::state::RecordingNeighbours";

  struct Parts {
    // Snoozes every active meeting application until `until` and clears the
    // end-prompt quiet time, under the detection state's lock.
    std::function<void(Instant until)> snooze_active_meeting_apps;
    // Closes every pop-up notification.
    std::function<void()> close_popups;
    // Closes the floating recorder window when it is open.
    std::function<void(framework::AppHandle app)> close_recorder_window;
    // Rebuilds the tray menu, title and icon from the current state.
    std::function<void(framework::AppHandle app)> refresh_tray;
  };

  void install(const std::function<void(Parts&)>& edit);
  Parts parts() const;

 private:
  mutable std::mutex m_;
  Parts parts_;
};

// The neighbours' calls, each a no-op until its subsystem has installed it
// (or when the application manages no RecordingNeighbours).
void snooze_active_meeting_apps(const framework::AppHandle& app, Instant until);
void close_recorder_window(const framework::AppHandle& app);
void refresh_tray(const framework::AppHandle& app);
// Takes the pending prompt card; when there was one, closes every pop-up on
// a short-lived thread. Never fails, returns at once.
void clear_pending_card(const framework::AppHandle& app);

// The recording the slot holds now (0 while idle), to be told apart from a
// later one.
audio_plugin::RecordingId current_recording(AppState& state);
// Takes the slot's recording out, leaving the slot empty; only when it is
// `expected` when that is given (0 matches nothing). None when nothing was
// taken; the poisoned-lock text when the slot's lock is poisoned.
Result<std::unique_ptr<audio_plugin::ActiveRecording>> take_recording(
    AppState& state, std::optional<audio_plugin::RecordingId> expected = std::nullopt);

// What beginning a note does once audio_start has stored the recording and
// released the slot: takes the pending card and refreshes the tray.
void recording_started(const framework::AppHandle& app);

// What ending a note does with the recording taken out of the slot, for the
// page's stop and the native one alike: clears the degraded flag, keeps the
// active meeting apps' start prompts quiet until
// `now` + 1800 s, takes the pending card, closes the recorder window,
// refreshes the tray, then stops the capture (waiting until the backups are
// finalised) and releases the recording. Answers the summary.
audio_plugin::CaptureSummary finish_recording(
    const framework::AppHandle& app, std::unique_ptr<audio_plugin::ActiveRecording> recording,
    Instant now);

}  // namespace velmor::app
