// The running recording: what audio_start leaves in the application's
// recording slot, and the one object that stops what the recording runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "util/clock.hpp"
#include "velmor-audio/summary.hpp"

namespace velmor::audio_plugin {

// Tells a recording from every other one of the process; 0 names none.
using RecordingId = uint64_t;

// How long the rest of a stopped recording may take to end once its stop
// began: the loop's thread, the capture stream with its workers and device
// threads, the device monitor and its watcher. It is the pause the quit
// waiter leaves between the end of a recording and the program's exit. What
// still runs then goes to the process's keeper of late threads, which the
// exit waits for.
inline constexpr std::chrono::milliseconds kRecordingTeardownLimit{1500};

// When a recording began, read once from both clocks: the wall clock for
// what is compared with wall-clock times, the monotonic one for running
// times that the wall clock's changes must not bend.
struct RecordingStart {
  // Milliseconds since the Unix epoch (0 when the clock read earlier).
  uint64_t unix_ms = 0;
  Instant at{};
};

// Owns everything a recording runs: the capture loop's thread, the capture
// stream's thread, the device monitor and its watcher. Destroying a
// recording that was not stopped stops it first; its summary is lost.
class ActiveRecording {
 public:
  // What a running recording owns: its control sender, its threads and the
  // device monitor. Only audio_start builds one.
  struct Running;

  // A recording that runs nothing, as a stop leaves one.
  ActiveRecording(std::string mic_name, RecordingStart started);
  // A recording that runs `running`; `capture_warning` is shared with its
  // capture loop.
  ActiveRecording(std::string mic_name, RecordingStart started,
                  std::shared_ptr<std::atomic<bool>> capture_warning,
                  std::unique_ptr<Running> running);
  ActiveRecording(const ActiveRecording&) = delete;
  ActiveRecording& operator=(const ActiveRecording&) = delete;
  ~ActiveRecording();

  RecordingId id() const { return id_; }
  const std::string& mic_name() const { return mic_name_; }
  // When the recording began; the one record of it in the program.
  const RecordingStart& started() const { return started_; }
  uint64_t started_unix_ms() const { return started_.unix_ms; }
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
  // stopped or a loop that ended abnormally. The rest of the recording (its
  // devices, server connections and threads) ends on a wind-down thread that
  // the owner of wind-downs runs and joins (wind_downs.hpp): nothing that
  // waits for the summary waits for the devices to close. Call it from an
  // ordinary thread, never from one of the recording's own.
  CaptureSummary stop();

 private:
  RecordingId id_;
  std::string mic_name_;
  RecordingStart started_;
  std::shared_ptr<std::atomic<bool>> capture_warning_;
  std::unique_ptr<Running> running_;
};

// Stops the recording (when there is one and it still runs) and releases
// it; the empty summary without one.
CaptureSummary end_recording(std::unique_ptr<ActiveRecording> recording);

}  // namespace velmor::audio_plugin
