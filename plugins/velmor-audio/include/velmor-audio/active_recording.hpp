// The running recording: what audio_start leaves in the application's
// recording slot, and the one object that stops what the recording runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "velmor-audio/summary.hpp"

namespace velmor::audio_plugin {

// Tells a recording from every other one of the process; 0 names none.
using RecordingId = uint64_t;

// Owns everything a recording runs: the capture loop's thread (which owns
// the capture stream), the device monitor and its watcher. Destroying a
// recording that was not stopped stops it first; its summary is lost.
class ActiveRecording {
 public:
  // What a running recording owns: its control sender, the capture loop's
  // thread and the device monitor. Only audio_start builds one.
  struct Running;

  // A recording that runs nothing, as a stop leaves one.
  ActiveRecording(std::string mic_name, uint64_t started_unix_ms);
  // A recording that runs `running`; `capture_warning` is shared with its
  // capture loop.
  ActiveRecording(std::string mic_name, uint64_t started_unix_ms,
                  std::shared_ptr<std::atomic<bool>> capture_warning,
                  std::unique_ptr<Running> running);
  ActiveRecording(const ActiveRecording&) = delete;
  ActiveRecording& operator=(const ActiveRecording&) = delete;
  ~ActiveRecording();

  RecordingId id() const { return id_; }
  const std::string& mic_name() const { return mic_name_; }
  // Milliseconds since the Unix epoch, read from the wall clock when the
  // recording began (0 when the clock read earlier than the epoch).
  uint64_t started_unix_ms() const { return started_unix_ms_; }
  // True while the microphone lane has failed or has gone digitally silent
  // after it had delivered sound (the tray shows a warning).
  bool capture_warning() const { return capture_warning_->load(); }
  bool stopped() const { return !running_; }

  // Asks the capture loop to take the whole machine's sound for the room
  // lane of this note and logs it; a loop that has ended loses the message.
  // False, and nothing sent, once the recording is stopped.
  bool widen_room();

  // Stops the capture loop, waits until it has ended (its backups finalized)
  // and answers its summary; the empty summary for a recording already
  // stopped or a loop that ended abnormally. Call it from an ordinary thread,
  // never from one of the recording's own.
  CaptureSummary stop();

 private:
  RecordingId id_;
  std::string mic_name_;
  uint64_t started_unix_ms_;
  std::shared_ptr<std::atomic<bool>> capture_warning_;
  std::unique_ptr<Running> running_;
};

// Stops the recording (when there is one and it still runs) and releases
// it; the empty summary without one.
CaptureSummary end_recording(std::unique_ptr<ActiveRecording> recording);

}  // namespace velmor::audio_plugin
