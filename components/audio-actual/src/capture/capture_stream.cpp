/*
 * Runs a capture on its own thread, which starts one worker thread per lane and then runs the
 * processing loop itself. Both workers send into one bounded message channel; the loop turns the
 * messages into events, whose receiver stays in the CaptureStream. Requests travel the other way,
 * over one channel per lane. The stop token is shared by the loop and both workers, and the echo
 * switch by the stream and the loop. Shutting down means requesting the stop first and joining
 * afterwards.
 */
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

CaptureStream& CaptureStream::operator=(CaptureStream&& other) noexcept {
  // The old capture is stopped and joined while cancel_ is still its own stop source. Were the
  // members replaced first, the join would wait for a thread that nobody had told to stop.
  if (this != &other) {
    release();
    events_ = std::move(other.events_);
    mic_requests_ = std::move(other.mic_requests_);
    speaker_requests_ = std::move(other.speaker_requests_);
    echo_cancellation_ = std::move(other.echo_cancellation_);
    cancel_ = std::move(other.cancel_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void CaptureStream::release() {
  // The loop passes the token to its sends and waits, so the stop has to come before the join;
  // otherwise a loop waiting on a full event channel could hold the join up.
  cancel();
  join();
}

void CaptureStream::join() {
  if (thread_.joinable()) thread_.join();
}

void CaptureStream::reopen_lanes(const std::optional<std::string>& device, bool force) {
  // The caller's force applies to the mic lane alone; the speaker's request always carries false.
  mic_requests_.send(LaneRequest{device, force});
  speaker_requests_.send(LaneRequest{device, false});
}

void CaptureStream::set_echo_cancellation(bool on) {
  // Stored before the request goes out, so the new value is in place when the speaker worker acts
  // on it. The loop compares the switch on each message it handles and needs no request of its
  // own. The pointer is null in a moved-from stream.
  if (echo_cancellation_) echo_cancellation_->store(on);
  speaker_requests_.send(LaneRequest{std::nullopt, true});
}

// Success means only that the thread was spawned. The devices are opened later by the workers, and
// a lane's failure arrives as an event.
Result<CaptureStream> CaptureStream::start(CaptureStreamSettings settings, Body body) {
  auto [mic_tx, mic_rx] = new_lane_request_channel();
  auto [speaker_tx, speaker_rx] = new_lane_request_channel();
  auto [events_tx, events_rx] = make_channel<CaptureEvent>(kCaptureEventCapacity);
  CaptureStream stream;
  stream.events_ = std::move(events_rx);
  stream.mic_requests_ = std::move(mic_tx);
  stream.speaker_requests_ = std::move(speaker_tx);
  stream.echo_cancellation_ = std::make_shared<std::atomic<bool>>(settings.echo_cancellation);
  stream.cancel_ = std::stop_source();

  // Held by pointer so that the thread can move the whole config out; the body can therefore run
  // only once. The stream keeps the opposite channel ends, the stop source and a share of the echo
  // switch.
  auto config = std::make_shared<CaptureStreamConfig>(
      CaptureStreamConfig{std::move(settings.mic_device), std::move(mic_rx), std::move(speaker_rx),
                          stream.cancel_.get_token(), std::move(events_tx),
                          stream.echo_cancellation_, settings.chunk_size, settings.sample_rate});
  auto thread = Thread::spawn(
      {kCaptureStreamThread, 0},
      [body = std::move(body), config](std::stop_token) { body(std::move(*config)); });
  if (!thread) return fail(thread.error());
  stream.thread_ = std::move(*thread);
  return stream;
}

Result<CaptureStream> start_capture_stream(CaptureStreamSettings settings) {
  // Built before settings is moved away, so that the openers and the loop work with the same chunk
  // size and rate.
  auto parts = default_capture_stream_parts(settings.chunk_size, settings.sample_rate);
  return start_capture_stream(std::move(settings), std::move(parts));
}

Result<CaptureStream> start_capture_stream(CaptureStreamSettings settings,
                                           CaptureStreamParts parts) {
  return CaptureStream::start(std::move(settings),
                              [parts = std::move(parts)](CaptureStreamConfig config) {
                                run_capture_stream(std::move(config), parts);
                              });
}

void run_capture_stream(CaptureStreamConfig config, CaptureStreamParts parts) {
  auto [messages, inbox] = make_channel<SourceMessage>(kSourceChannelCapacity);

  const auto worker = [&](CaptureChannel lane, std::optional<std::string> device,
                          std::shared_ptr<const SourceOpener> opener,
                          LaneRequestReceiver requests) {
    // Each worker gets its own copy of the message sender and the token, while its request
    // receiver is moved in and belongs to it alone.
    auto args = std::make_shared<SourceWorkerArgs>(
        SourceWorkerArgs{lane, std::move(device), std::move(opener), std::move(requests), messages,
                         config.cancel, parts.clock, parts.spawn_startup});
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
  // Without this, the loop would never see the channel closed after both workers had ended.
  messages.close();  // the workers hold the only senders now

  run_processing_loop(ProcessingLoopArgs{std::move(config.events), config.cancel,
                                         config.sample_rate, config.chunk_size,
                                         std::move(config.echo_cancellation), std::move(inbox),
                                         parts.clock, std::move(parts.new_canceller)});
  // The loop has dropped its receiver; the workers end at their next send,
  // wait for requests, or on the token.
  mic.join();
  speaker.join();
}

}  // namespace velmor::audio
