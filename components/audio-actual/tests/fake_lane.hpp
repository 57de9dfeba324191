// A stand-in for the lane resampler: keeps every third sample of each full
// input chunk (a 3:1 "resampler"), pads the last input with zeros on flush,
// and records how it was built.
#pragma once

#include <deque>

#include "audio-actual/lane.hpp"

namespace velmor::audio::testing {

// Input waits in one queue until a full chunk is there, and step() moves every third sample of it
// to the output queue.
class DecimatingLane final : public SampleLane {
 public:
  explicit DecimatingLane(size_t input_chunk) : input_chunk_(input_chunk) {}
  bool resamples() const override { return true; }
  void push(std::span<const float> samples) override {
    input_.insert(input_.end(), samples.begin(), samples.end());
  }
  // Rounds the missing output up to whole chunks. With chunks of 1920 a step gives 640 samples, so
  // 700 wanted from an empty output need 3840 inputs; 100 already queued leave 3740. The answer is
  // at least 1, even when enough is queued.
  size_t wanted(size_t n) const override {
    if (output_.size() >= n) return 1;
    const size_t per_step = (input_chunk_ + 2) / 3;
    const size_t needed = (n - output_.size() + per_step - 1) / per_step * input_chunk_;
    return needed > input_.size() ? needed - input_.size() : 1;
  }
  Result<bool, ResamplerError> process_queued_input() override {
    if (failure) return fail(*failure);
    bool produced = false;
    while (input_.size() >= input_chunk_) {
      step(input_chunk_);
      produced = true;
    }
    return produced;
  }
  // Run process_queued_input() first: then less than a chunk is left, and the resize only pads and
  // cuts nothing off.
  Result<bool, ResamplerError> flush() override {
    if (input_.empty()) return false;
    input_.resize(input_chunk_, 0.0f);
    step(input_chunk_);
    return true;
  }
  // Gives exactly n samples, or with flush whatever smaller rest there is; an empty answer is
  // nullopt, not an empty vector.
  std::optional<std::vector<float>> take(size_t n, bool flush) override {
    size_t count = output_.size() >= n ? n : (flush && !output_.empty() ? output_.size() : 0);
    if (count == 0) return std::nullopt;
    std::vector<float> chunk(output_.begin(), output_.begin() + static_cast<ptrdiff_t>(count));
    output_.erase(output_.begin(), output_.begin() + static_cast<ptrdiff_t>(count));
    return chunk;
  }

  // While set, process_queued_input() fails and leaves the queued input untouched.
  std::optional<ResamplerError> failure;

 private:
  void step(size_t n) {
    for (size_t i = 0; i < n; i += 3) output_.push_back(input_[i]);
    input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(n));
  }
  size_t input_chunk_;
  std::deque<float> input_;
  std::deque<float> output_;
};

// The factory captures this probe by pointer, so the probe must outlive it.
struct LaneFactoryProbe {
  std::vector<std::pair<double, size_t>> calls;
  bool refuse = false;

  LaneResamplerFactory factory() {
    return
        [this](double ratio, size_t chunk) -> Result<std::unique_ptr<SampleLane>, ResamplerError> {
          // Recorded before the refusal, so refused calls are listed too.
          calls.emplace_back(ratio, chunk);
          if (refuse || ratio <= 0) return fail(ResamplerError{"ratio refused"});
          return std::unique_ptr<SampleLane>(std::make_unique<DecimatingLane>(chunk));
        };
  }
};

}  // namespace velmor::audio::testing
