// The capture loop: the one consumer of a recording's capture stream. It
// turns every 120 ms block into a page frame and the WAV backups, applies
// control messages between blocks, keeps asking failed lanes to reopen and
// ends with the recording's summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio-actual/capture/capture_types.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "velmor-audio/backup_writers.hpp"
#include "velmor-audio/capture_control.hpp"
#include "velmor-audio/echo_engine.hpp"
#include "velmor-audio/start_options.hpp"
#include "velmor-audio/summary.hpp"

namespace velmor::recording {

// How long the loop waits for the next item before it looks at its stop
// flag, its control messages and the failed lanes again.
inline constexpr Duration kCaptureItemWait = std::chrono::milliseconds(250);
// How often failed lanes are asked again to reopen.
inline constexpr Duration kReopenRetry = std::chrono::seconds(10);

// Sends one binary message to the page. It must never wait for the page or
// for the main thread: the main thread may be blocked in a stop that waits
// for this loop.
using FrameSink = std::function<void(std::vector<uint8_t> frame)>;

// Cancels the capture stream when the last owner lets go.
class StreamCancel {
 public:
  StreamCancel() = default;
  explicit StreamCancel(std::stop_source source) : source_(std::move(source)) {}
  StreamCancel(StreamCancel&&) noexcept = default;
  StreamCancel& operator=(StreamCancel&& o) noexcept {
    if (this != &o) {
      cancel();
      source_ = std::move(o.source_);
    }
    return *this;
  }
  ~StreamCancel() { cancel(); }
  void cancel() { source_.request_stop(); }

 private:
  std::stop_source source_{std::nostopstate};
};

// What a started capture stream gives its capture loop. Both hooks post
// without waiting and may be called from any thread.
struct CaptureHandles {
  Receiver<audio::CaptureEvent> events;
  // Asks the microphone lane ({device, force}) and the system-audio lane
  // ({device, not forced}) to reopen.
  std::function<void(std::optional<std::string> device, bool force)> reopen_lane;
  // Turns the built-in canceller on or off and restarts the system-audio lane.
  std::function<void(bool on)> echo_switch;
  // Dropping the handles ends the capture stream.
  StreamCancel cancel;
};

// The stop flag of a recording: set once by stop_recording; the loop reads it
// at the top of every turn. Setting it also cuts short the wait for an item.
class StopFlag {
 public:
  void set() {
    flag_.store(true);
    wake_.request_stop();
  }
  bool is_set() const { return flag_.load(); }
  std::stop_token wake_token() const { return wake_.get_token(); }

 private:
  std::atomic<bool> flag_{false};
  std::stop_source wake_;
};

struct CaptureLoopInputs {
  StartOptions options;
  std::optional<std::string> device;  // the microphone the capture opened
  std::optional<BackupWriters> writers;
  CaptureHandles handles;
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<std::atomic<uint64_t>> last_room_sound_ms;
  std::shared_ptr<std::atomic<bool>> capture_warning;
  ControlReceiver control;
  FrameSink on_frame;
  std::unique_ptr<EchoProcessor> engine;
  Clock* clock = nullptr;  // none: the system clock
};

// Runs until the stop flag is seen, the stream reports a failure of the
// whole capture, or the stream ends. Blocks still queued when the stop is
// seen are streamed and backed up before the backups are finalized. Never
// fails: problems end up in the summary or in the log.
CaptureSummary run_capture_loop(CaptureLoopInputs inputs);

}  // namespace velmor::recording
