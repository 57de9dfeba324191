/*
 * Tells whether a recording is active, reading a poisoned slot as none, and how many milliseconds
 * ago it started, with 0 if the clock went backwards.
 */
#include "app/state.hpp"

namespace velmor::app {

bool is_recording(AppState& state) {
  auto guard = state.recording.lock();
  if (guard.poisoned()) return false;
  return *guard != nullptr;
}

uint64_t elapsed_ms_since_start(const audio_plugin::ActiveRecording& recording, Clock& clock) {
  uint64_t now = unix_millis(clock.system_now());
  uint64_t started = recording.started_unix_ms();
  return now > started ? now - started : 0;
}

}  // namespace velmor::app
