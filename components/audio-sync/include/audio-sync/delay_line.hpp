// Reference alignment: which lane the echo canceller sees held back, and the
// delay line that holds a lane back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace velmor::audio_sync {

struct AecReferenceAlignment {
  enum class Kind : uint8_t { None = 0, DelayMic = 1, DelaySpeaker = 2 };
  Kind kind = Kind::None;
  uint64_t samples = 0;  // meaningful for the two delaying kinds only

  static AecReferenceAlignment none() { return {}; }
  static AecReferenceAlignment delay_mic(uint64_t n) { return {Kind::DelayMic, n}; }
  static AecReferenceAlignment delay_speaker(uint64_t n) { return {Kind::DelaySpeaker, n}; }

  uint64_t mic_delay() const { return kind == Kind::DelayMic ? samples : 0; }
  uint64_t speaker_delay() const { return kind == Kind::DelaySpeaker ? samples : 0; }

  friend bool operator==(const AecReferenceAlignment& a, const AecReferenceAlignment& b) {
    return a.kind == b.kind && (a.kind == Kind::None || a.samples == b.samples);
  }
};

// "None", "DelayMic(80)", "DelaySpeaker(120)".
std::string debug_text(const AecReferenceAlignment& a);

// The most recent samples of one lane, so that any delay up to `max_delay`
// can be served from history the moment it is switched on.
class DelayLine {
 public:
  explicit DelayLine(size_t max_delay = 0) : max_delay_(max_delay) {}

  // Appends `block` to the history and answers it delayed by
  // min(delay, max_delay) samples; positions before the recorded history are 0.
  std::vector<float> apply(std::span<const float> block, uint64_t delay);

  size_t max_delay() const { return max_delay_; }
  // The samples held: at most max_delay + 1.
  size_t held() const { return history_.size(); }

 private:
  std::deque<float> history_;  // oldest first
  size_t max_delay_;
};

}  // namespace velmor::audio_sync
