// What the device side knows of when a stream's frames were captured.
#pragma once

#include <cstdint>

#include "util/clock.hpp"

namespace velmor::audio {

// The audio system's word on a stream's capture times: by `by`, every frame
// before a delivery's first frame and `frames` more had been captured.
struct CaptureMark {
  Instant by;
  int64_t frames = 0;
};

// When a stream's first frame was captured, as estimated so far; `settled`
// once the estimate no longer rests on the stream's first moments.
struct OriginEstimate {
  Instant first_frame;
  bool settled = true;
};

}  // namespace velmor::audio
