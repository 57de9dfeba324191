// The microphone lane's source: opens a device (falling back to the next one
// when a stream does not start), and turns its ring into chunks at the
// capture rate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/device_layer.hpp"
#include "audio-actual/lane.hpp"
#include "audio-actual/mic_stream.hpp"
#include "audio-actual/source.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

class MicSource final : public CaptureSource {
 public:
  MicSource(MicStream stream, std::unique_ptr<SampleLane> lane, size_t chunk_size,
            uint32_t capture_rate)
      : stream_(std::move(stream)),
        cursor_{std::move(lane), chunk_size, false, capture_rate},
        capture_rate_(capture_rate),
        device_rate_(stream_.device_rate()) {}

  // poll_mic_chunk
  SourcePoll poll(const Waker& waker) override;

  uint32_t device_rate() const { return device_rate_; }
  uint32_t capture_rate() const { return capture_rate_; }
  bool resamples() const { return cursor_.lane->resamples(); }

 private:
  MicStream stream_;
  LaneCursor cursor_;
  uint32_t capture_rate_;
  uint32_t device_rate_;
};

// The microphone's SourceOpener (open_mic_source). `new_lane_resampler`
// builds the lane when the device rate differs from the capture rate.
class MicSourceOpener final : public LaneSourceOpener<AudioDeviceLayer> {
 public:
  MicSourceOpener(size_t chunk_size, uint32_t capture_rate, LaneResamplerFactory new_lane_resampler,
                  std::shared_ptr<AudioDeviceLayer> layer = system_device_layer(),
                  Clock& clock = system_clock())
      : LaneSourceOpener(chunk_size, capture_rate, std::move(new_lane_resampler), std::move(layer),
                         clock) {}

  OpenSourceResult open(std::optional<std::string> requested_device,
                        const std::vector<std::string>& skip_names) const override;
};

}  // namespace velmor::audio
