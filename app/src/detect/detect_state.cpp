/*
 * Keeps which meeting applications are active and until when prompts about them stay quiet. The
 * functions here reach the record through lock_detect_state, while the DetectRecord tests take no
 * lock themselves and rely on the caller's.
 */
#include "app/detect/detect_state.hpp"

#include <memory>

#include "app/recording.hpp"
#include "util/lock_or_panic.hpp"

namespace velmor::app {

namespace {

void snooze_active_apps(DetectState& state, Instant until) {
  auto record = lock_detect_state(state);
  // Overwrites an earlier end time, so a snooze can become shorter as well as longer.
  for (const auto& id : record->active_apps) record->snoozed_until[id] = until;
  record->end_prompt_quiet_until.reset();
}

}  // namespace

bool DetectRecord::snoozed(const std::string& app_id, Instant now) const {
  // The end is exclusive: with an end at 100, 99 is still snoozed and 100 is not. An expired entry
  // simply reads as not snoozed.
  auto it = snoozed_until.find(app_id);
  return it != snoozed_until.end() && now < it->second;
}

bool DetectRecord::end_prompt_quiet(Instant now) const {
  return end_prompt_quiet_until && now < *end_prompt_quiet_until;
}

Mutex<DetectRecord>::Guard lock_detect_state(DetectState& state) {
  return lock_or_panic(state.record, "DetectState");
}

bool meeting_app_active(const framework::AppHandle& app) {
  auto* state = app.try_state<DetectState>();
  // Until manage_detect_state has run, no application counts as active.
  if (!state) return false;
  return !lock_detect_state(*state)->active_apps.empty();
}

void snooze_meeting_app(const framework::AppHandle& app, const std::string& app_id, Clock& clock) {
  DetectState& state = app.state<DetectState>();
  auto record = lock_detect_state(state);
  record->snoozed_until[app_id] = instant_after(clock.now(), MEETING_SNOOZE_SECS);
}

void manage_detect_state(const framework::AppHandle& app) {
  app.manage(std::make_shared<DetectState>());
  // RecordingNeighbours must be managed before this call; otherwise the hook is not installed.
  if (auto* neighbours = app.try_state<RecordingNeighbours>()) {
    // The state itself, not the application: the hook lives in the
    // application's own states.
    neighbours->install([state = app.states().shared_state<DetectState>()](auto& parts) {
      parts.snooze_active_meeting_apps = [state](Instant until) {
        snooze_active_apps(*state, until);
      };
    });
  }
}

}  // namespace velmor::app
