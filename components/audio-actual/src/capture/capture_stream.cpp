#include "audio-actual/capture/capture_stream.hpp"

#include "audio-actual/capture/lane_resampler.hpp"
#include "audio-actual/capture/processing_loop.hpp"
#include "audio-actual/capture/source_worker.hpp"
#include "audio-actual/mic_source.hpp"
#include "audio-actual/speaker.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace velmor::audio {

CaptureStreamParts default_capture_stream_parts(size_t chunk_size, uint32_t sample_rate) {
  CaptureStreamParts parts;
  parts.mic_opener =
      std::make_shared<MicSourceOpener>(chunk_size, sample_rate, lane_resampler_factory());
  parts.speaker_opener =
      std::make_shared<SpeakerSourceOpener>(chunk_size, sample_rate, lane_resampler_factory());
  return parts;
}

void run_capture_stream(CaptureStreamConfig config) {
  auto parts = default_capture_stream_parts(config.chunk_size, config.sample_rate);
  run_capture_stream(std::move(config), std::move(parts));
}

void run_capture_stream(CaptureStreamConfig config, CaptureStreamParts parts) {
  auto [messages, inbox] = make_channel<SourceMessage>(kSourceChannelCapacity);

  const auto worker = [&](CaptureChannel lane, std::optional<std::string> device,
                          std::shared_ptr<const SourceOpener> opener,
                          LaneRequestReceiver requests) {
    auto args = std::make_shared<SourceWorkerArgs>(
        SourceWorkerArgs{lane, std::move(device), std::move(opener), std::move(requests), messages,
                         config.cancel.get_token(), parts.clock, parts.spawn_startup});
    auto thread = Thread::spawn(
        {lane == CaptureChannel::Mic ? "audio-capture-mic" : "audio-capture-speaker", 0},
        [args](std::stop_token) { run_source_worker(std::move(*args)); });
    if (!thread) panic("failed to spawn thread");
    return std::move(thread).value();
  };
  Thread mic = worker(CaptureChannel::Mic, std::move(config.mic_device), parts.mic_opener,
                      std::move(config.mic_requests));
  Thread speaker = worker(CaptureChannel::Speaker, std::nullopt, parts.speaker_opener,
                          std::move(config.speaker_requests));
  messages.close();  // the workers hold the only senders now

  run_processing_loop(ProcessingLoopArgs{std::move(config.events), config.cancel.get_token(),
                                         config.sample_rate, config.chunk_size,
                                         std::move(config.echo_cancellation), std::move(inbox),
                                         parts.clock, std::move(parts.new_canceller)});
  // The loop has dropped its receiver; the workers end at their next send,
  // wait for requests, or on the token.
  mic.join();
  speaker.join();
}

}  // namespace velmor::audio
