// The capture stream of one recording: a source worker per lane and the
// processing loop between them and recording control, on a thread owned by
// the stream's handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "audio-actual/capture/capture_types.hpp"
#include "audio-actual/capture/echo_path.hpp"
#include "audio-actual/capture/source_startup.hpp"
#include "audio-actual/source.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread.hpp"

namespace velmor::audio {

// The thread that runs a started capture stream.
inline constexpr const char* kCaptureStreamThread = "velmor-capture";

// What a capture stream is started with.
struct CaptureStreamSettings {
  std::optional<std::string> mic_device;  // none: the opener chooses
  // On: the built-in echo canceller runs; the handle may switch it later.
  bool echo_cancellation = true;
  size_t chunk_size = kCaptureChunkSamples;
  uint32_t sample_rate = kCaptureRateHz;
};

// The stream's own end of its controls, as the thread that runs it sees them.
struct CaptureStreamConfig {
  std::optional<std::string> mic_device;  // none: the opener chooses
  LaneRequestReceiver mic_requests;
  LaneRequestReceiver speaker_requests;
  std::stop_token cancel;       // the whole stream stops when it fires
  Sender<CaptureEvent> events;  // bounded, kCaptureEventCapacity
  std::shared_ptr<std::atomic<bool>> echo_cancellation;
  size_t chunk_size = kCaptureChunkSamples;
  uint32_t sample_rate = kCaptureRateHz;
};

// What the stream is built on: the two lanes' openers, the clock, the
// canceller and the start-up threads. The program uses the real ones.
struct CaptureStreamParts {
  std::shared_ptr<const SourceOpener> mic_opener;
  std::shared_ptr<const SourceOpener> speaker_opener;
  Clock* clock = &system_clock();
  CancellerFactory new_canceller = embedded_canceller_factory();
  StartupSpawner spawn_startup = default_startup_spawner();
};

// The real ones: the microphone opener (open_mic_source) and the
// system-audio opener (open_speaker_source) on PulseAudio, each building the
// lane resampler when its device runs at another rate, holding `chunk_size`
// and `sample_rate`; the system clock and the embedded models.
CaptureStreamParts default_capture_stream_parts(size_t chunk_size, uint32_t sample_rate);

// A running capture stream, held by the one consumer of its events. It owns
// the stream's thread and its controls; every control posts without waiting
// and may be called from any thread. Dropping the handle cancels the stream
// and waits until its thread has ended (its workers joined, its devices
// closed), unless the thread was handed to another owner with take_thread().
class CaptureStream {
 public:
  // The body of the stream's thread: runs until `cancel` fires.
  using Body = std::function<void(CaptureStreamConfig config)>;

  // Runs `body` on the thread kCaptureStreamThread with the stream's end of
  // a new set of controls; fails with the system's reason when the thread
  // cannot be started.
  static Result<CaptureStream> start(CaptureStreamSettings settings, Body body);

  CaptureStream() = default;
  CaptureStream(CaptureStream&&) noexcept = default;
  CaptureStream& operator=(CaptureStream&& other) noexcept;
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  ~CaptureStream() { release(); }

  // Blocks, lane reports and failures, in order. The channel closes when
  // the stream has ended.
  Receiver<CaptureEvent>& events() { return events_; }
  // Asks the Mic lane to reopen with {device, force} and the Speaker lane
  // with {device, not forced}. A lane whose worker has ended drops it.
  void reopen_lanes(const std::optional<std::string>& device, bool force);
  // Turns the built-in canceller on or off, then asks the Speaker lane to
  // restart ({no device, forced}).
  void set_echo_cancellation(bool on);
  // Stops the whole stream; its event channel closes once it has ended.
  void cancel() { cancel_.request_stop(); }
  // Waits until the stream's thread has ended (after cancel()).
  void join();
  // Hands the stream's thread to an owner that waits for it apart from the
  // consumer: dropping the handle then only cancels the stream, and the
  // thread ends soon after.
  Thread take_thread() { return std::move(thread_); }

 private:
  void release();

  Receiver<CaptureEvent> events_;
  LaneRequestSender mic_requests_;
  LaneRequestSender speaker_requests_;
  std::shared_ptr<std::atomic<bool>> echo_cancellation_;
  std::stop_source cancel_{std::nostopstate};
  Thread thread_;
};

// Starts the capture stream on `parts` (the real ones without them).
Result<CaptureStream> start_capture_stream(CaptureStreamSettings settings,
                                           CaptureStreamParts parts);
Result<CaptureStream> start_capture_stream(CaptureStreamSettings settings);

// The stream's body: runs the Mic worker and the Speaker worker on threads of
// their own and the processing loop on the calling thread; returns when all
// three have ended, normally after `cancel` fired. The event channel closes
// when the processing loop ends.
void run_capture_stream(CaptureStreamConfig config, CaptureStreamParts parts);

}  // namespace velmor::audio
