/*
 * Delays a stream of samples by a per-call amount, reading from a history kept across calls, and
 * renders an alignment as text.
 */
#include "audio-sync/delay_line.hpp"

#include <algorithm>

namespace velmor::audio_sync {

std::string debug_text(const AecReferenceAlignment& a) {
  switch (a.kind) {
    case AecReferenceAlignment::Kind::None:
      return "None";
    case AecReferenceAlignment::Kind::DelayMic:
      return "DelayMic(" + std::to_string(a.samples) + ")";
    case AecReferenceAlignment::Kind::DelaySpeaker:
      return "DelaySpeaker(" + std::to_string(a.samples) + ")";
  }
  return "None";
}

std::vector<float> DelayLine::apply(std::span<const float> block, uint64_t delay) {
  const size_t d = static_cast<size_t>(std::min<uint64_t>(delay, max_delay_));
  std::vector<float> out(block.size(), 0.0f);
  for (size_t i = 0; i < block.size(); ++i) {
    // Every sample enters the history, even at zero delay, so a delay switched on later finds real
    // past samples instead of zeros.
    history_.push_back(block[i]);
    const size_t n = history_.size();
    if (n > d) out[i] = history_[n - 1 - d];
    while (history_.size() > max_delay_ + 1) history_.pop_front();
  }
  return out;
}

}  // namespace velmor::audio_sync
