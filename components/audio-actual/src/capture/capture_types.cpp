#include "audio-actual/capture/capture_types.hpp"

#include "audio-actual/capture/lane_request.hpp"

namespace velmor::audio {

std::string debug_text(CaptureChannel lane) {
  return lane == CaptureChannel::Mic ? "Mic" : "Speaker";
}

std::pair<LaneRequestSender, LaneRequestReceiver> new_lane_request_channel() {
  return make_channel<LaneRequest>();
}

void reopen_capture_lanes(LaneRequestSender& mic, LaneRequestSender& speaker,
                          const std::optional<std::string>& device, bool force) {
  mic.send(LaneRequest{device, force});
  speaker.send(LaneRequest{device, false});
}

void set_echo_cancellation(std::atomic<bool>& echo_cancellation, LaneRequestSender& speaker,
                           bool on) {
  echo_cancellation.store(on);
  speaker.send(LaneRequest{std::nullopt, true});
}

}  // namespace velmor::audio
