/*
 * Runs loopback capture on its own thread and hands the samples to a polling lane through a shared
 * ring. Starting blocks until the thread reports or the timeout passes. The thread is ended in the
 * same order everywhere: clear the shared run flag, then join.
 */
#include "audio-actual/speaker.hpp"

#include "util/log.hpp"
#include "util/panic.hpp"

namespace velmor::audio {

namespace {

constexpr std::string_view kTimedOut = "Timed out initializing WASAPI loopback stream";

}  // namespace

Result<SpeakerStream> start_loopback_capture(std::shared_ptr<LoopbackLayer> layer, Clock& clock) {
  auto ring = std::make_shared<SampleRing>(kLoopbackRingCapacity);
  auto cells = std::make_shared<RingCells>();
  auto loopback = std::make_shared<LoopbackCells>();
  auto [report_tx, report_rx] = make_channel<LoopbackStartReport>();

  // Held through a pointer so that the non-mutable lambda can still move the sender out.
  auto report = std::make_shared<Sender<LoopbackStartReport>>(std::move(report_tx));
  // The layer is captured by value and stays alive with the thread, but the clock is only
  // referenced and must outlive it.
  auto thread = CaptureThread::spawn([layer, ring, cells, loopback, report, &clock] {
    run_loopback_capture(*layer, ring, cells, loopback, std::move(*report), clock);
  });
  if (!thread) panic("failed to spawn thread");

  std::optional<LoopbackStartReport> got;
  RecvStatus status = report_rx.recv_until(got, clock.now() + kLoopbackStartTimeout, {}, clock);
  // `got` is read only when the status is Ok. Any other status, not just a timeout, ends with the
  // timed-out text.
  if (status != RecvStatus::Ok || !got->started) {
    loopback->run.store(false);
    join_capture_thread(std::move(*thread));
    if (status == RecvStatus::Ok) return fail(got->error);
    return fail(std::string(kTimedOut));
  }
  uint32_t rate = loopback->capture_rate.load();
  return SpeakerStream(AsyncRingReader(std::move(ring), std::move(cells), "samples_dropped", clock),
                       std::move(loopback), std::move(*thread), rate);
}

Result<SpeakerStream> start_loopback_capture(Clock& clock) {
  return start_loopback_capture(system_loopback_layer(), clock);
}

void SpeakerStream::stop() {
  // The reset at the end makes a second call return here.
  if (!loopback_) return;
  loopback_->run.store(false);
  if (thread_.joinable()) {
    if (join_capture_thread(std::move(thread_))) {
      // The payload stays private: only a fixed placeholder is shown.
      log::error("audio_actual::speaker::windows", "Failed to join capture thread: Any { .. }");
    }
  }
  loopback_.reset();
}

void stop_loopback_capture(SpeakerStream stream) {
  stream.stop();
}

SourcePoll SpeakerSource::poll(const Waker& waker) {
  return poll_lane(cursor_, stream_.reader(), waker);
}

OpenSourceResult SpeakerSourceOpener::open(std::optional<std::string>,
                                           const std::vector<std::string>&) const {
  auto stream = start_loopback_capture(layer_, *clock_);
  if (!stream) return fail(CaptureError::speaker_init_failed(stream.error().text));
  // The lane converts from the rate the device delivers to the configured one. Capture is already
  // running by now, so a failed lane has to stop the stream before returning.
  auto lane = make_lane(stream->capture_rate(), capture_rate(), chunk_size(), new_lane_resampler_);
  if (!lane) {
    stop_loopback_capture(std::move(*stream));
    return fail(CaptureError::of(CaptureErrorKind::SpeakerStreamSetupFailed));
  }
  return OpenedSource{std::nullopt,
                      std::make_unique<SpeakerSource>(std::move(*stream), std::move(lane),
                                                      chunk_size(), capture_rate())};
}

}  // namespace velmor::audio
