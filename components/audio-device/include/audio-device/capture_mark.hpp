// What the audio system says of when a stream's frames were captured.
#pragma once

#include <cstdint>

#include "util/clock.hpp"

namespace velmor::audio {

// By `by`, every frame before a delivery's first frame and `frames` more had
// been captured.
struct CaptureMark {
  Instant by;
  int64_t frames = 0;
};

}  // namespace velmor::audio
