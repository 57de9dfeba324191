/*
 * Keeps a capture timeline filled with silence by comparing the samples owed since clock.start
 * with clock.sent and sending zero blocks for the difference.
 */
#include "audio-actual/capture/silence.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velmor::audio {

namespace {

// Truncates to whole samples: at 48000 Hz, 20 ms gives 960.
uint64_t owed_samples(uint32_t rate, Duration elapsed) {
  const double seconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
      1e9;
  const double target = static_cast<double>(rate) * seconds;
  // The negated test also catches NaN, along with zero and negative time.
  if (!(target > 0.0)) return 0;
  // This is 2^64; converting a double that large to uint64_t would be undefined.
  if (target >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(target);
}

}  // namespace

bool fill_silence_gap(Sender<CaptureEvent>& sender, std::stop_token token, SilenceClock& clock,
                      uint32_t rate, size_t chunk, Clock& time) {
  const uint64_t target = owed_samples(rate, time.now() - clock.start);
  while (clock.sent < target) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, target - clock.sent));
    auto zeros = std::make_shared<const std::vector<float>>(n, 0.0f);
    CaptureEvent event{CaptureEvent::SilenceBlock{zeros, zeros, std::nullopt}};
    // A send waits for room; cancellation, or the receiver going away, ends
    // the call and drops the event.
    if (token.stop_requested()) return false;
    if (sender.send(std::move(event), token) != SendStatus::Ok) return false;
    // Counted only after a successful send, so a dropped block stays owed.
    clock.sent += n;
  }
  return true;
}

}  // namespace velmor::audio
