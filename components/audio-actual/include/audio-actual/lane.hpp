// A lane's sample store between its ring and its chunks: a pass-through
// buffer when the device runs at the capture rate, otherwise the lane's
// resampler with its queues. A source pushes runs of device samples and
// takes capture-rate chunks of a fixed size.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio-actual/ring.hpp"
#include "audio-actual/source.hpp"
#include "resampler/resampler_driver.hpp"
#include "util/result.hpp"

namespace velmor::audio {

class SampleLane {
 public:
  virtual ~SampleLane() = default;

  // Whether samples pass through a resampler.
  virtual bool resamples() const = 0;
  // Appends device-rate samples.
  virtual void push(std::span<const float> samples) = 0;
  // How many more device-rate samples the next chunk of `n` samples needs
  // (at least one): the lane's reader is woken once that many have come.
  virtual size_t wanted(size_t n) const = 0;
  // Runs the resampler on every full input chunk queued; answers whether
  // anything came out. A pass-through lane answers false.
  virtual Result<bool, ResamplerError> process_queued_input() = 0;
  // Resamples what is still queued, padded with zeros to one input chunk.
  virtual Result<bool, ResamplerError> flush() = 0;
  // A chunk of `n` samples when that many are ready; when `flush` is set, a
  // shorter last chunk with whatever is left; otherwise nothing.
  virtual std::optional<std::vector<float>> take(size_t n, bool flush) = 0;
};

class PassThroughLane final : public SampleLane {
 public:
  explicit PassThroughLane(size_t chunk_size) { buffer_.samples.reserve(chunk_size); }
  bool resamples() const override { return false; }
  void push(std::span<const float> samples) override {
    buffer_.samples.insert(buffer_.samples.end(), samples.begin(), samples.end());
  }
  size_t wanted(size_t n) const override {
    return buffer_.samples.size() < n ? n - buffer_.samples.size() : 1;
  }
  Result<bool, ResamplerError> process_queued_input() override { return false; }
  Result<bool, ResamplerError> flush() override { return false; }
  std::optional<std::vector<float>> take(size_t n, bool flush) override {
    return resampler::take_samples(buffer_, n, flush);
  }

 private:
  resampler::PassThroughBuffer buffer_;
};

// Builds a resampling lane: ratio = capture rate / device rate, a fixed input
// chunk of `input_chunk` frames, chunks of `input_chunk` samples out. The
// capture pipeline supplies it (the lane resampler); it refuses a ratio of 0
// or below.
using LaneResamplerFactory = std::function<Result<std::unique_ptr<SampleLane>, ResamplerError>(
    double ratio, size_t input_chunk)>;

// What both lane openers hold besides the chunk size and rate: the lane
// resampler's factory, the platform layer they open through, and the clock
// their start deadline reads.
template <class Layer>
class LaneSourceOpener : public SourceOpener {
 public:
  LaneSourceOpener(size_t chunk_size, uint32_t capture_rate,
                   LaneResamplerFactory new_lane_resampler, std::shared_ptr<Layer> layer,
                   Clock& clock)
      : SourceOpener(chunk_size, capture_rate),
        new_lane_resampler_(std::move(new_lane_resampler)),
        layer_(std::move(layer)),
        clock_(&clock) {}

 protected:
  LaneResamplerFactory new_lane_resampler_;
  std::shared_ptr<Layer> layer_;
  Clock* clock_;
};

// The lane of one source with its chunk size and end flag, and the poll that
// both sources share.
struct LaneCursor {
  std::unique_ptr<SampleLane> lane;
  size_t chunk_size = kCaptureChunkSamples;
  bool ended = false;  // the ring ended and the lane was flushed
  uint32_t capture_rate = kCaptureRateHz;
  uint64_t handed_out = 0;  // capture-rate samples handed out so far
};

// Builds the lane for a device rate: a pass-through at the capture rate, else
// the factory's resampler. Answers nothing when the resampler cannot be built.
std::unique_ptr<SampleLane> make_lane(uint32_t device_rate, uint32_t capture_rate,
                                      size_t chunk_size, const LaneResamplerFactory& factory);

// One poll of a source: hands out the next chunk, or NotYet with the waker
// registered, or Ended, or the resampler's error. Never blocks. A chunk
// carries its capture time when the ring's device side has estimated when
// the ring's first sample was captured: the lane keeps the ring's time, so
// the chunk's first sample follows that one by the samples handed out.
SourcePoll poll_lane(LaneCursor& cursor, AsyncRingReader& reader, const Waker& waker);

}  // namespace velmor::audio
