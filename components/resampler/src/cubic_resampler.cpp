/*
 * Resamples audio chunk by chunk, placing output frames 1 / ratio input frames apart and reading
 * each off the cubic through four neighbouring input frames. create checks the ratio and builds
 * the object; process then takes one chunk of fixed size per call. Between calls position_ and the
 * last three frames of every channel are kept, so the curve runs on across chunk edges. process
 * checks its buffers before it touches that state, so a refused call leaves the stream where it
 * was.
 */
#include "resampler/cubic_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace velmor::resampler {

namespace {

// The cubic through (-1, y0), (0, y1), (1, y2), (2, y3), at x in [0, 1).
inline float cubic(float y0, float y1, float y2, float y3, float x) {
  // Coefficients of the polynomial in x, with y1 as the constant term: x = 0 gives y1, and at x =
  // 1 the y0, y1 and y3 terms cancel and leave y2.
  const float a1 = -y0 / 3.0f - y1 / 2.0f + y2 - y3 / 6.0f;
  const float a2 = (y0 + y2) / 2.0f - y1;
  const float a3 = (y3 - y0) / 6.0f + (y1 - y2) / 2.0f;
  return y1 + x * (a1 + x * (a2 + x * a3));
}

}  // namespace

std::string format_resample_error(const ResampleError& e) {
  switch (e.kind) {
    case ResampleError::Kind::WrongNumberOfInputChannels:
      return "wrong number of input channels: " + std::to_string(e.actual) + ", expected " +
             std::to_string(e.expected);
    case ResampleError::Kind::WrongNumberOfOutputChannels:
      return "wrong number of output channels: " + std::to_string(e.actual) + ", expected " +
             std::to_string(e.expected);
    case ResampleError::Kind::InsufficientInput:
      return "insufficient input buffer size " + std::to_string(e.actual) + " for channel " +
             std::to_string(e.channel) + ", expected " + std::to_string(e.expected);
    case ResampleError::Kind::InsufficientOutput:
      return "insufficient output buffer size " + std::to_string(e.actual) + " for channel " +
             std::to_string(e.channel) + ", expected " + std::to_string(e.expected);
  }
  return "resampler error";
}

std::string format_construction_error(const ResamplerConstructionError& e) {
  std::ostringstream s;
  s << "invalid resample ratio: " << e.ratio;
  return s.str();
}

CubicResampler::CubicResampler(double ratio, double max_relative_ratio, size_t chunk,
                               size_t channels)
    : ratio_(ratio),
      max_relative_ratio_(max_relative_ratio),
      chunk_(chunk),
      history_(channels, std::array<float, 3>{0.0f, 0.0f, 0.0f}),
      work_(chunk + 3, 0.0f) {}

Result<CubicResampler, ResamplerConstructionError> CubicResampler::create(double ratio,
                                                                          double max_relative_ratio,
                                                                          size_t chunk,
                                                                          size_t channels) {
  // NaN compares false with everything, so the negated test refuses it too.
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return fail(ResamplerConstructionError{ratio});
  return CubicResampler(ratio, std::max(max_relative_ratio, 1.0), std::max<size_t>(chunk, 1),
                        std::max<size_t>(channels, 1));
}

size_t CubicResampler::output_frames_max() const {
  // An upper bound, not the count of a step: 100 frames at ratio 0.5 with a relative ratio of 2
  // give 100 + 2 = 102, while a step makes about 50.
  return static_cast<size_t>(
             std::ceil(static_cast<double>(chunk_) * ratio_ * max_relative_ratio_)) +
         2;
}

void CubicResampler::reset() {
  // The next chunk starts at its own frame 0 again, with silence before it.
  position_ = 0.0;
  for (auto& h : history_) h = {0.0f, 0.0f, 0.0f};
}

Result<CubicResampler::Step, ResampleError> CubicResampler::process(
    std::span<const std::vector<float>> input, size_t input_frames,
    std::span<std::vector<float>> output) {
  using K = ResampleError::Kind;
  if (input.size() != history_.size()) {
    return fail(ResampleError{K::WrongNumberOfInputChannels, 0, history_.size(), input.size()});
  }
  if (output.size() != history_.size()) {
    return fail(ResampleError{K::WrongNumberOfOutputChannels, 0, history_.size(), output.size()});
  }
  for (size_t ch = 0; ch < input.size(); ++ch) {
    // The smaller of the stated count and the vector's size decides, so the copy below cannot read
    // past the end.
    const size_t have = std::min(input_frames, input[ch].size());
    if (have < chunk_) return fail(ResampleError{K::InsufficientInput, ch, chunk_, have});
  }
  const size_t room = output_frames_max();
  for (size_t ch = 0; ch < output.size(); ++ch) {
    if (output[ch].size() < room) {
      return fail(ResampleError{K::InsufficientOutput, ch, room, output[ch].size()});
    }
  }

  // work_[j] holds the input frame at position j - 3 of this chunk; a frame
  // at position p needs floor(p) - 1 ... floor(p) + 2.
  const double step = 1.0 / ratio_;
  const double last = static_cast<double>(chunk_) - 3.0;  // largest usable floor(p)
  size_t produced = 0;
  double position = position_;
  for (size_t ch = 0; ch < input.size(); ++ch) {
    auto& h = history_[ch];
    std::copy(h.begin(), h.end(), work_.begin());
    std::copy_n(input[ch].begin(), chunk_, work_.begin() + 3);
    float* out = output[ch].data();
    const float* w = work_.data() + 3;
    size_t k = 0;
    double p = position_;
    // floor(p) is at least -2, since a chunk ends with p at chunk_ - 2 or beyond, so w[i - 1]
    // reaches back no further than work_[0]. With 1920 frames and step 3, p runs 0, 3 ... 1917:
    // 640 outputs, and 1920 carries over as position 0.
    while (std::floor(p) <= last) {
      const double fl = std::floor(p);
      const auto i = static_cast<ptrdiff_t>(fl);
      out[k++] = cubic(w[i - 1], w[i], w[i + 1], w[i + 2], static_cast<float>(p - fl));
      // Computed from k instead of adding step each time, so rounding errors do not pile up.
      p = position_ + static_cast<double>(k) * step;
    }
    // Taken from work_ rather than the input, so with a chunk under three frames the older history
    // moves along.
    std::copy_n(work_.end() - 3, 3, h.begin());
    produced = k;
    position = p;
  }
  // Updated only after the loop, because every channel must start from the same position.
  position_ = position - static_cast<double>(chunk_);
  return Step{chunk_, produced};
}

Result<CubicResampler, ResamplerConstructionError> new_lane_resampler(double ratio, size_t chunk) {
  return CubicResampler::create(ratio, 2.0, chunk, 1);
}

}  // namespace velmor::resampler
