// Silence filling: while neither lane delivers, the capture stream keeps the
// recording's time line going with blocks of zeros, so that the samples sent
// keep pace with the time that passes since the last real block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "audio-actual/capture/capture_types.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

struct SilenceClock {
  Instant start;      // silence is owed from here
  uint64_t sent = 0;  // silence samples sent since `start` (per lane)
};

// Sends SilenceBlocks of at most `chunk` zeros until the clock's count
// reaches rate × the time elapsed since its start (taken once, at the call).
// True when caught up; false when the channel is closed or `token` fires.
bool fill_silence_gap(Sender<CaptureEvent>& sender, std::stop_token token, SilenceClock& clock,
                      uint32_t rate, size_t chunk, Clock& time = system_clock());

}  // namespace velmor::audio
