// Starting and stopping a recording: the running recording, what the start
// needs of the application and of the platform, and the three ways a
// recording ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/capture/capture_stream.hpp"
#include "device-monitor/device_monitor.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"
#include "velmor-audio/capture_control.hpp"
#include "velmor-audio/capture_loop.hpp"
#include "velmor-audio/echo_engine.hpp"
#include "velmor-audio/environment.hpp"
#include "velmor-audio/mic_choice.hpp"
#include "velmor-audio/start_options.hpp"
#include "velmor-audio/summary.hpp"

namespace velmor::audio_plugin {

// What a recording runs on. The program uses system_recording_platform();
// tests replace the parts that would touch devices.
struct RecordingPlatform {
  EnvLookup env;
  std::shared_ptr<MicDevices> mic_devices;
  OrvantiLoader load_orvanti;
  // Runs the capture stream on the calling thread until it is cancelled.
  std::function<void(audio::CaptureStreamConfig config)> run_capture_stream;
  std::function<std::string()> default_mic_name;
  std::function<audio::DeviceMonitorHandle(Sender<audio::DeviceEvent> events)> spawn_device_monitor;
  std::function<bool()> is_own_bluetooth_handoff;
  Clock* clock = &system_clock();
};

RecordingPlatform system_recording_platform();

// The threads a recording runs on: the capture stream and the capture loop,
// both named "velmor-capture". Shutting it down never waits for them.
class CaptureRuntime {
 public:
  CaptureRuntime() = default;
  CaptureRuntime(CaptureRuntime&&) noexcept = default;
  CaptureRuntime& operator=(CaptureRuntime&& o) noexcept {
    if (this != &o) {
      shutdown_in_background();
      workers_ = std::move(o.workers_);
    }
    return *this;
  }
  ~CaptureRuntime() { shutdown_in_background(); }

  // Runs `task` on a new worker; fails with the system's reason.
  Status spawn(std::function<void()> task);
  // Lets the workers finish on their own: their tasks end once the capture
  // stream is cancelled and the loop has returned.
  void shutdown_in_background();

 private:
  std::vector<Thread> workers_;
};

// The capture loop's task as seen from the stop: its summary once it has
// returned, nothing when it ended abnormally.
class LoopTask {
 public:
  struct Cell;
  LoopTask() = default;
  explicit LoopTask(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
  // Runs the loop and fills the cell; the cell is marked finished even when
  // the loop throws, so a waiting stop is released.
  static std::function<void()> body(std::shared_ptr<Cell> cell, CaptureLoopInputs inputs);
  static std::shared_ptr<Cell> new_cell();
  // Blocks until the loop has finished; its summary, or none.
  std::optional<CaptureSummary> wait();

 private:
  std::shared_ptr<Cell> cell_;
};

// The running recording. Destroying it is drop_active_recording: a recording
// that was not stopped is stopped first.
class ActiveRecording {
 public:
  struct DeviceWatch {
    // Dropping it stops the recording's device monitor; the watcher thread,
    // already detached, ends when the monitor's channel closes.
    audio::DeviceMonitorHandle monitor;
  };
  struct Parts {
    uint64_t id = 0;  // tells this recording's control sender from later ones
    CaptureRuntime runtime;
    DeviceWatch device_watch;
    std::string mic_name;
    uint64_t started_unix_ms = 0;
    std::shared_ptr<StopFlag> stop;
    std::shared_ptr<std::atomic<bool>> capture_warning;
    std::shared_ptr<std::atomic<uint64_t>> last_room_sound_ms;
    ControlSender control;
    LoopTask loop_task;
  };

  explicit ActiveRecording(Parts parts);
  ActiveRecording(const ActiveRecording&) = delete;
  ActiveRecording& operator=(const ActiveRecording&) = delete;
  ~ActiveRecording();

  const std::string& mic_name() const { return mic_name_; }
  uint64_t started_unix_ms() const { return started_unix_ms_; }
  // True while the capture has a problem (the tray shows a warning).
  bool capture_warning() const;
  // Unix milliseconds of the last sound on the room lane.
  uint64_t last_room_sound_ms() const;
  bool stopped() const { return !runtime_; }

 private:
  friend CaptureSummary stop_recording(ActiveRecording& recording);

  uint64_t id_;
  std::optional<CaptureRuntime> runtime_;
  std::optional<DeviceWatch> device_watch_;
  std::string mic_name_;
  uint64_t started_unix_ms_;
  std::shared_ptr<StopFlag> stop_;
  std::shared_ptr<std::atomic<bool>> capture_warning_;
  std::shared_ptr<std::atomic<uint64_t>> last_room_sound_ms_;
  ControlSender control_;
  std::optional<LoopTask> loop_task_;
};

// Stops the capture loop, waits until it has ended (its backups finalized)
// and answers its summary; the empty summary for a recording already
// stopped or a loop that ended abnormally. Call it from an ordinary thread,
// never from one of the recording's own workers.
CaptureSummary stop_recording(ActiveRecording& recording);
// Releases the recording, stopping it first when that was not done.
void drop_active_recording(std::unique_ptr<ActiveRecording> recording);
// stop_recording, then drop_active_recording.
CaptureSummary end_recording(std::unique_ptr<ActiveRecording> recording);

// The recording slot of the application state, held locked.
class RecordingSlot {
 public:
  virtual ~RecordingSlot() = default;  // unlocks
  // Takes whatever the slot holds (none when empty).
  virtual std::unique_ptr<ActiveRecording> take() = 0;
  virtual void store(std::unique_ptr<ActiveRecording> recording) = 0;
};

// What starting a recording needs of the application.
class RecordingHost {
 public:
  virtual ~RecordingHost() = default;
  // Locks the recording slot until the returned object is dropped; fails
  // with the page's text when the lock is poisoned.
  virtual Result<std::unique_ptr<RecordingSlot>> lock_recording_slot() = 0;
  // backup_days, keep_raw_mic and aec_engine, copied under the settings lock.
  virtual StartSettings start_settings() = 0;
  // None when the application data folder cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;
  virtual void set_recording_started(Instant at) = 0;
  // Takes the pending prompt card and closes the pop-ups.
  virtual void clear_pending_card() = 0;
  virtual void refresh_tray() = 0;
};

// The body of the page command audio_start, on the main thread: stops a
// recording still running, starts the capture with the chosen microphone and
// echo engine, opens the backups, starts the device watcher and the capture
// loop, and publishes the recording. Either the slot holds the complete new
// recording afterwards or nothing is left running.
Result<AudioStartAnswer> audio_start(RecordingHost& host, const RecordingPlatform& platform,
                                     FrameSink on_frame, std::optional<std::string> mic_device,
                                     std::optional<bool> echo_control);

}  // namespace velmor::audio_plugin
