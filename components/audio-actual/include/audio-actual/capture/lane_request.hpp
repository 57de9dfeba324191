// How recording control asks the capture stream's lanes to reopen: the two
// functions audio_start hands to its capture loop.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio-actual/capture/capture_types.hpp"

namespace velmor::audio {

// Sends {device, force} to the Mic lane, then {device, false} to the Speaker
// lane. A lane whose worker has ended drops its request.
void reopen_capture_lanes(LaneRequestSender& mic, LaneRequestSender& speaker,
                          const std::optional<std::string>& device, bool force);

// Stores `on` into the echo-cancellation switch, then asks the Speaker lane
// to restart ({no device, force}).
void set_echo_cancellation(std::atomic<bool>& echo_cancellation, LaneRequestSender& speaker,
                           bool on);

}  // namespace velmor::audio
