/*
 * Names the two lanes for debug text and makes the channel for a lane's requests.
 */
#include "audio-actual/capture/capture_types.hpp"

namespace velmor::audio {

std::string debug_text(CaptureChannel lane) {
  return lane == CaptureChannel::Mic ? "Mic" : "Speaker";
}

std::pair<LaneRequestSender, LaneRequestReceiver> new_lane_request_channel() {
  return make_channel<LaneRequest>();
}

}  // namespace velmor::audio
