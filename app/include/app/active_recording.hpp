// The running recording as the application state sees it.
#pragma once

#include <cstdint>

namespace velmor::app {

// Owned by the recording slot of AppState from audio_start until audio_stop or
// the note-end watchdog takes it out. Destroying it stops the capture and
// everything the recording runs.
class ActiveRecording {
 public:
  virtual ~ActiveRecording() = default;
  // Milliseconds since the Unix epoch, read from the wall clock when the
  // recording began (0 when the clock read earlier than the epoch).
  virtual uint64_t started_unix_ms() const = 0;
  // True while the microphone lane has failed or has gone silent after it
  // had delivered sound (the tray shows a warning).
  virtual bool mic_trouble() const { return false; }
};

}  // namespace velmor::app
