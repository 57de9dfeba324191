// The vocabulary between recording control and the capture stream: the two
// lanes, reopen requests, the events the stream delivers, and the messages
// its two source workers send to its processing loop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio-actual/capture_error.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

// Bounded channel sizes and the processing loop's queue rules.
inline constexpr size_t kCaptureEventCapacity = 32;
inline constexpr size_t kSourceChannelCapacity = 32;
inline constexpr size_t kJoinerQueueLimit = 30;
inline constexpr size_t kJoinerSoloMinChunks = 5;

enum class CaptureChannel { Mic = 0, Speaker = 1 };
// "Mic" or "Speaker".
std::string debug_text(CaptureChannel lane);

// A shared, read-only run of 32-bit float samples at the capture rate.
using SharedSamples = std::shared_ptr<const std::vector<float>>;

// A reopen request for one lane.
struct LaneRequest {
  std::optional<std::string> device;  // none: the opener's default choice
  bool force = false;                 // restart a running lane even if nothing changed
  bool operator==(const LaneRequest&) const = default;
};
using LaneRequestSender = Sender<LaneRequest>;
using LaneRequestReceiver = Receiver<LaneRequest>;

// One unbounded channel of reopen requests for one lane.
std::pair<LaneRequestSender, LaneRequestReceiver> new_lane_request_channel();

// One item of the capture stream. The end of the stream is the closing of
// its channel, not an event.
struct CaptureEvent {
  // 120 ms of both lanes; the echo-cancelled microphone when the canceller ran.
  struct Block {
    SharedSamples mic;
    SharedSamples room;
    std::optional<SharedSamples> echo_cancelled;
  };
  // While both lanes are down: one zero buffer standing for both lanes.
  struct SilenceBlock {
    SharedSamples mic;
    SharedSamples room;
    std::optional<SharedSamples> echo_cancelled;
  };
  // A lane delivers (again); the Speaker lane names no device.
  struct ChannelReopened {
    CaptureChannel channel;
    std::optional<std::string> device;
  };
  struct ChannelFailed {
    CaptureChannel channel;
    CaptureError error;
  };
  // Part of the type; the capture stream never sends it.
  struct CaptureFailed {
    CaptureError error;
  };

  std::variant<Block, SilenceBlock, ChannelReopened, ChannelFailed, CaptureFailed> value;

  // 0 Block, 1 SilenceBlock, 2 ChannelReopened, 3 ChannelFailed, 4 CaptureFailed.
  size_t tag() const { return value.index(); }
};

// A source worker's report to the processing loop.
struct SourceMessage {
  struct Started {
    std::optional<std::string> device;
  };
  struct Failed {
    CaptureError error;
    // A requested restart: the lane opens again at once and is not reported
    // as failed.
    bool restarting = false;
  };
  struct Chunk {
    std::vector<float> samples;
    std::optional<Instant> captured_at;  // of the first sample, when the source knows
  };

  CaptureChannel lane;
  std::variant<Started, Failed, Chunk> kind;
};

}  // namespace velmor::audio
