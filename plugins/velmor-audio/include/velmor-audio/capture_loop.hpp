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

#include "audio-actual/capture/capture_stream.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "velmor-audio/backup_writers.hpp"
#include "velmor-audio/capture_control.hpp"
#include "velmor-audio/echo_engine.hpp"
#include "velmor-audio/start_options.hpp"
#include "velmor-audio/summary.hpp"

namespace velmor::audio_plugin {

// How long the loop waits for the next item before it looks at its stop
// flag, its control messages and the failed lanes again.
inline constexpr Duration kCaptureItemWait = std::chrono::milliseconds(250);
// How often failed lanes are asked again to reopen.
inline constexpr Duration kReopenRetry = std::chrono::seconds(10);

// Sends one binary message to the page. It must never wait for the page or
// for the main thread: the main thread may be blocked in a stop that waits
// for this loop.
using FrameSink = std::function<void(std::vector<uint8_t> frame)>;

// The stop flag of a recording: set once by its stop; the loop reads it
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
  // The loop owns the stream: it cancels it at the stop, and dropping it at
  // the end lets the stream wind down.
  audio::CaptureStream stream;
  std::shared_ptr<StopFlag> stop;
  // True while the capture has a problem (the tray shows a warning).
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

}  // namespace velmor::audio_plugin
