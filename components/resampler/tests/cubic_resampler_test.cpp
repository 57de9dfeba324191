/*
 * Checks the resampler against signals whose true value is known at any time, then its frame
 * counts and errors. The signal tests send whole chunks through a helper and compare output k with
 * the signal at input position k / ratio. The other tests call process directly, to see the counts
 * of single steps and the errors of refused calls.
 */
#include "resampler/cubic_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmor::resampler {
namespace {

// Runs `in` through the resampler chunk by chunk and answers all output.
std::vector<float> resample(CubicResampler& r, const std::vector<float>& in) {
  std::vector<float> out;
  std::vector<std::vector<float>> input(1), output(1, std::vector<float>(r.output_frames_max()));
  const size_t c = r.input_frames_next();
  // Frames after the last whole chunk are left out: of 44100 frames, 22 chunks of 1920 use 42240
  // and 1860 are not sent.
  for (size_t pos = 0; pos + c <= in.size(); pos += c) {
    input[0].assign(in.begin() + static_cast<ptrdiff_t>(pos),
                    in.begin() + static_cast<ptrdiff_t>(pos + c));
    auto step = r.process(input, c, output);
    EXPECT_TRUE(step);
    // process writes from index 0 in each call, so its frames are copied out before the next one.
    out.insert(out.end(), output[0].begin(),
               output[0].begin() + static_cast<ptrdiff_t>(step->output_frames));
  }
  return out;
}

// A cubic signal is reproduced exactly at every output position (once the
// interpolation has a sample on each side), across chunk edges, whatever the
// ratio: the resampler is the cubic through four neighbours.
TEST(CubicResampler, ReproducesACubicSignalAtEveryRatio) {
  const auto f = [](double t) { return 1e-10 * (t - 900) * (t - 3'000) * (t + 50) + 0.1; };
  for (double in_rate : {48'000.0, 44'100.0, 24'000.0, 16'000.0, 8'000.0}) {
    const double ratio = 16'000.0 / in_rate;
    auto r = new_lane_resampler(ratio, 1'920);
    ASSERT_TRUE(r);
    std::vector<float> in(1'920 * 4);
    for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(f(static_cast<double>(n)));
    // At ratio 2 the positions stop at 7677.5, which gives 15356 outputs instead of 15360, within
    // the bound of 5.
    const auto out = resample(*r, in);
    // The last two input frames wait for the next chunk.
    ASSERT_NEAR(static_cast<double>(out.size()), 1'920 * 4 * ratio, 2 * ratio + 1) << in_rate;
    for (size_t k = 1; k < out.size(); ++k) {
      const double t = static_cast<double>(k) / ratio;
      // Before input frame 1 the cubic leans on the zeros in front of the first chunk, not on f.
      if (t < 1.0) continue;
      ASSERT_NEAR(out[k], f(t), 2e-4) << "rate " << in_rate << " output " << k;
    }
  }
}

TEST(CubicResampler, ASineKeepsItsFrequencyAndLevel) {
  auto r = new_lane_resampler(16'000.0 / 44'100.0, 1'920);
  ASSERT_TRUE(r);
  std::vector<float> in(44'100);
  // Takes seconds, so input at 44100 Hz and output at 16000 Hz are measured by the same function.
  const auto tone = [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 440.0 * t); };
  for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(tone(n / 44'100.0));
  const auto out = resample(*r, in);
  // Output 10 lies at about input frame 27.6, clear of the silent start. A rate slightly off would
  // drift out of phase and break the tolerance later on.
  for (size_t k = 10; k < out.size(); ++k) ASSERT_NEAR(out[k], tone(k / 16'000.0), 2e-4) << k;
}

// The chunk is a multiple of the step 3, so the position returns to 0 each time and the count
// stays the same.
TEST(CubicResampler, StepsOf48kHzChunksYieldAThirdEach) {
  auto r = new_lane_resampler(1.0 / 3.0, 1'920);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->input_frames_next(), 1'920u);
  std::vector<std::vector<float>> in(1, std::vector<float>(1'920, 0.25f)),
      out(1, std::vector<float>(r->output_frames_max()));
  for (int i = 0; i < 5; ++i) {
    auto step = r->process(in, 1'920, out);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->input_frames, 1'920u);
    EXPECT_EQ(step->output_frames, 640u);
  }
}

TEST(CubicResampler, Errors) {
  auto r = new_lane_resampler(0.5, 100);
  ASSERT_TRUE(r);
  std::vector<std::vector<float>> one(1, std::vector<float>(100)), two(2, std::vector<float>(100));
  std::vector<std::vector<float>> out(1, std::vector<float>(r->output_frames_max()));
  std::vector<std::vector<float>> small_out(1, std::vector<float>(10));
  using K = ResampleError::Kind;
  struct Row {
    std::vector<std::vector<float>>* in;
    size_t frames;
    std::vector<std::vector<float>>* out;
    ResampleError want;
  };
  const size_t room = r->output_frames_max();
  // Channel counts are checked before sizes, so `two` as output is refused for its count although
  // its 100 frames are also under the 102 needed. In the row with 99 the vector holds 100 frames,
  // and the stated count is what falls short.
  for (const auto& row :
       std::vector<Row>{{&two, 100, &out, {K::WrongNumberOfInputChannels, 0, 1, 2}},
                        {&one, 100, &two, {K::WrongNumberOfOutputChannels, 0, 1, 2}},
                        {&one, 99, &out, {K::InsufficientInput, 0, 100, 99}},
                        {&one, 100, &small_out, {K::InsufficientOutput, 0, room, 10}}}) {
    auto step = r->process(*row.in, row.frames, *row.out);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), row.want) << format_resample_error(row.want);
    EXPECT_FALSE(format_resample_error(step.error()).empty());
  }
  // NaN is listed because a plain `ratio <= 0` test would let it through.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    auto built = new_lane_resampler(bad, 1'920);
    ASSERT_FALSE(built);
    EXPECT_EQ(format_construction_error(built.error()).rfind("invalid resample ratio: ", 0), 0u);
  }
}

}  // namespace
}  // namespace velmor::resampler
