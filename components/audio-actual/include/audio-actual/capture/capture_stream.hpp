// The capture stream of one recording: a source worker per lane and the
// processing loop between them and recording control.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

namespace velmor::audio {

// What audio_start hands to the capture stream.
struct CaptureStreamConfig {
  std::optional<std::string> mic_device;  // none: the opener chooses
  LaneRequestReceiver mic_requests;
  std::stop_source cancel;  // stopping it (or any copy) stops the whole stream
  LaneRequestReceiver speaker_requests;
  Sender<CaptureEvent> events;  // bounded, kCaptureEventCapacity
  // On: the built-in echo canceller runs; recording control may change it.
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

// Runs the Mic worker and the Speaker worker on threads of their own and the
// processing loop on the calling thread; returns when all three have ended,
// normally after `cancel` was stopped. The event channel closes when the
// processing loop ends.
void run_capture_stream(CaptureStreamConfig config, CaptureStreamParts parts);
// The same on the real parts.
void run_capture_stream(CaptureStreamConfig config);

}  // namespace velmor::audio
