// What the device side knows of when a stream's frames were captured.
#pragma once

#include "audio-device/capture_mark.hpp"
#include "util/clock.hpp"

namespace velmor::audio {

// When a stream's first frame was captured, as estimated so far; `settled`
// once the estimate no longer rests on the stream's first moments.
struct OriginEstimate {
  Instant first_frame;
  bool settled = true;
};

}  // namespace velmor::audio
