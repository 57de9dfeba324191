// An asynchronous resampler with cubic polynomial interpolation: it takes a
// fixed number of input frames per step and gives a variable number of
// output frames (about input × ratio). No filtering: each output sample is
// the cubic through the four input samples around its position.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmor::resampler {

// A failure of one step. Its text is what a lane reports as its resampler's
// error.
struct ResampleError {
  enum class Kind {
    WrongNumberOfInputChannels,
    WrongNumberOfOutputChannels,
    InsufficientInput,
    InsufficientOutput
  };
  Kind kind = Kind::InsufficientInput;
  size_t channel = 0;
  size_t expected = 0;
  size_t actual = 0;
  bool operator==(const ResampleError&) const = default;
};
std::string format_resample_error(const ResampleError& e);

// Why a resampler could not be built.
struct ResamplerConstructionError {
  double ratio = 0;
};
std::string format_construction_error(const ResamplerConstructionError& e);

class CubicResampler {
 public:
  // ratio = output rate / input rate, above 0; `chunk` input frames per step
  // (at least 1); `max_relative_ratio` bounds how far the ratio may move from
  // its initial value, and with it the output room a step needs.
  static Result<CubicResampler, ResamplerConstructionError> create(double ratio,
                                                                   double max_relative_ratio,
                                                                   size_t chunk,
                                                                   size_t channels = 1);

  double ratio() const { return ratio_; }
  double max_relative_ratio() const { return max_relative_ratio_; }
  size_t channels() const { return history_.size(); }
  // Input frames the next step consumes: always the fixed chunk.
  size_t input_frames_next() const { return chunk_; }
  // The most output frames one step can write.
  size_t output_frames_max() const;

  struct Step {
    size_t input_frames;
    size_t output_frames;
  };
  // Consumes input_frames_next() frames of each channel of `input` (each
  // holding `input_frames` valid samples) and writes the produced frames to
  // the start of each channel of `output`.
  Result<Step, ResampleError> process(std::span<const std::vector<float>> input,
                                      size_t input_frames, std::span<std::vector<float>> output);

  // Forgets all history: the next step starts as the first one did.
  void reset();

 private:
  CubicResampler(double ratio, double max_relative_ratio, size_t chunk, size_t channels);

  double ratio_;
  double max_relative_ratio_;
  size_t chunk_;
  // Position of the next output frame, in input frames, counted from the
  // first frame of the next chunk (so it stays small over hours).
  double position_ = 0.0;
  // The last three input frames of each channel, oldest first.
  std::vector<std::array<float, 3>> history_;
  std::vector<float> work_;  // history + one chunk of a channel
};

// One channel, cubic interpolation, a fixed input chunk of `chunk` frames,
// `ratio` as initial and target ratio, maximum relative ratio 2.0.
Result<CubicResampler, ResamplerConstructionError> new_lane_resampler(double ratio, size_t chunk);

}  // namespace velmor::resampler
