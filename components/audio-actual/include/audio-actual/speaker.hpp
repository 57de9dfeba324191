// The system-audio lane: a dedicated loopback capture thread that records the
// render endpoint on which other programs play (the default first), keeps the
// first channel of every frame and pushes it into a ring; the started capture
// (SpeakerStream) and the lane's source (SpeakerSource) over that ring.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio-actual/capture_thread.hpp"
#include "audio-actual/lane.hpp"
#include "audio-actual/loopback_layer.hpp"
#include "audio-actual/ring.hpp"
#include "audio-actual/source.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

inline constexpr size_t kLoopbackRingCapacity = 65536;
inline constexpr uint32_t kLoopbackCaptureRate = 44100;
inline constexpr size_t kLoopbackPieceFrames = 8192;
inline constexpr Duration kLoopbackPacketWait = std::chrono::milliseconds(250);
inline constexpr Duration kLoopbackEndpointRecheck = std::chrono::seconds(2);
inline constexpr Duration kLoopbackStartTimeout = std::chrono::seconds(5);

// The cells the capture thread shares with its SpeakerStream besides the ring.
struct LoopbackCells {
  std::atomic<uint32_t> capture_rate{kLoopbackCaptureRate};  // written once, before the report
  std::atomic<bool> run{true};
};

// The thread's start report: started, or the failure's text.
struct LoopbackStartReport {
  bool started = false;
  std::string error;
};

// Chooses which render endpoint to capture again at each check; a new one is
// taken only when two checks in a row chose it.
class EndpointTracker {
 public:
  explicit EndpointTracker(std::string current) : current_(std::move(current)) {}
  // Answers the endpoint to switch to, if any. `chosen` is absent when the
  // check could not choose one.
  std::optional<std::string> observe(const std::optional<std::string>& chosen);
  void switched_to(std::string id) { current_ = std::move(id); }
  const std::string& current() const { return current_; }
  const std::optional<std::string>& candidate() const { return candidate_; }

 private:
  std::string current_;
  std::optional<std::string> candidate_;
};

// Whether a process other than this one plays on `endpoint`.
bool endpoint_has_foreign_session(LoopbackSession& session, const RenderEndpoint& endpoint,
                                  uint32_t own_process_id);
// The endpoint to capture: the default when someone else plays on it, else
// the first endpoint where someone else plays, else the default.
Result<RenderEndpoint> get_default_render_device(LoopbackSession& session, uint32_t own_process_id);

// The capture thread's body.
void run_loopback_capture(LoopbackLayer& layer, std::shared_ptr<SampleRing> ring,
                          std::shared_ptr<RingCells> cells, std::shared_ptr<LoopbackCells> loopback,
                          Sender<LoopbackStartReport> report, Clock& clock);

// A started system-audio capture. Destroying it stops the capture thread and
// waits for it (stop_loopback_capture).
class SpeakerStream {
 public:
  SpeakerStream(AsyncRingReader reader, std::shared_ptr<LoopbackCells> loopback,
                CaptureThread thread, uint32_t capture_rate)
      : reader_(std::move(reader)),
        loopback_(std::move(loopback)),
        thread_(std::move(thread)),
        capture_rate_(capture_rate) {}
  SpeakerStream(SpeakerStream&&) noexcept = default;
  SpeakerStream& operator=(SpeakerStream&& other) noexcept {
    if (this != &other) {
      stop();
      reader_ = std::move(other.reader_);
      loopback_ = std::move(other.loopback_);
      thread_ = std::move(other.thread_);
      capture_rate_ = other.capture_rate_;
    }
    return *this;
  }
  ~SpeakerStream() { stop(); }

  AsyncRingReader& reader() { return reader_; }
  uint32_t capture_rate() const { return capture_rate_; }
  void stop();

 private:
  AsyncRingReader reader_;
  std::shared_ptr<LoopbackCells> loopback_;
  CaptureThread thread_;
  uint32_t capture_rate_;
};

// Starts the capture thread and waits at most kLoopbackStartTimeout for its
// report. The error text is the thread's failure, or "Timed out initializing
// WASAPI loopback stream".
Result<SpeakerStream> start_loopback_capture(
    std::shared_ptr<LoopbackLayer> layer = system_loopback_layer(), Clock& clock = system_clock());
Result<SpeakerStream> start_loopback_capture(Clock& clock);

// Stops the thread, waits for it and releases everything.
void stop_loopback_capture(SpeakerStream stream);

class SpeakerSource final : public CaptureSource {
 public:
  SpeakerSource(SpeakerStream stream, std::unique_ptr<SampleLane> lane, size_t chunk_size,
                uint32_t target_rate)
      : stream_(std::move(stream)),
        cursor_{std::move(lane), chunk_size, false, target_rate},
        target_rate_(target_rate) {}

  // poll_speaker_chunk
  SourcePoll poll(const Waker& waker) override;
  bool resamples() const { return cursor_.lane->resamples(); }

 private:
  SpeakerStream stream_;
  LaneCursor cursor_;
  uint32_t target_rate_;
};

// The system-audio SourceOpener (open_speaker_source): ignores the requested
// device and the skip list and names no device.
class SpeakerSourceOpener final : public LaneSourceOpener<LoopbackLayer> {
 public:
  SpeakerSourceOpener(size_t chunk_size, uint32_t target_rate,
                      LaneResamplerFactory new_lane_resampler,
                      std::shared_ptr<LoopbackLayer> layer = system_loopback_layer(),
                      Clock& clock = system_clock())
      : LaneSourceOpener(chunk_size, target_rate, std::move(new_lane_resampler), std::move(layer),
                         clock) {}

  OpenSourceResult open(std::optional<std::string> requested_device,
                        const std::vector<std::string>& skip_names) const override;
};

}  // namespace velmor::audio
