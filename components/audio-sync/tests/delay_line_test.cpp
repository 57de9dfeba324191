/*
 * Checks that the delay line behaves like one continuous stream whatever the block sizes and
 * delays, and that alignments compare and print by kind and sample count. Ramps serve as input
 * because each sample then differs from its neighbours, so a read that is off by one shows up.
 */
#include "audio-sync/delay_line.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace velmor::audio_sync {
namespace {

// Starts at 1 by default, so a real sample cannot be mistaken for the zeros of an unfilled
// history.
std::vector<float> ramp(size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(DelayLine, ZeroDelayReturnsTheBlockUnchanged) {
  DelayLine line(9'600);
  auto in = ramp(1'920);
  EXPECT_EQ(line.apply(in, 0), in);
  EXPECT_TRUE(line.apply({}, 7).empty());
}

TEST(DelayLine, FreshLineYieldsLeadingZeros) {
  DelayLine line(9'600);
  EXPECT_EQ(line.apply(ramp(8), 5), (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 3}));
}

// Blocks of uneven sizes, delays switched on and changed between blocks: the
// output is always the input stream read d samples back, across block edges.
TEST(DelayLine, IsContinuousAcrossBlocksAndDelayChanges) {
  DelayLine line(100);
  const auto stream = ramp(2'000);
  // The lengths add up to the 2000 samples of the stream. The delay of 250 exceeds the maximum of
  // 100 and is expected to act as 100.
  const std::vector<std::pair<size_t, uint64_t>> blocks = {
      {7, 0}, {130, 30}, {1, 30}, {64, 100}, {500, 12}, {298, 250}, {1'000, 99}};
  size_t pos = 0;
  for (auto [len, delay] : blocks) {
    auto out = line.apply(std::span(stream).subspan(pos, len), delay);
    const size_t d = std::min<uint64_t>(delay, 100);
    for (size_t i = 0; i < len; ++i) {
      const size_t at = pos + i;
      const float want = at >= d ? stream[at - d] : 0.0f;
      ASSERT_EQ(out[i], want) << "block at " << pos << " sample " << i << " delay " << delay;
    }
    // The maximum delay of 100 plus the current sample.
    EXPECT_LE(line.held(), 101u);
    pos += len;
  }
}

TEST(DelayLine, DelayBeyondTheMaximumActsAsTheMaximum) {
  DelayLine a(9'600), b(9'600);
  auto in = ramp(12'000);
  EXPECT_EQ(a.apply(in, 20'000), b.apply(in, 9'600));
  // Trimming depends on the maximum, not on the delay in use: 9600 past samples and the newest one
  // stay.
  EXPECT_EQ(a.held(), 9'601u);
}

TEST(Alignment, DebugTextsAndEquality) {
  EXPECT_EQ(debug_text(AecReferenceAlignment::none()), "None");
  EXPECT_EQ(debug_text(AecReferenceAlignment::delay_mic(80)), "DelayMic(80)");
  EXPECT_EQ(debug_text(AecReferenceAlignment::delay_speaker(120)), "DelaySpeaker(120)");
  EXPECT_NE(AecReferenceAlignment::delay_mic(80), AecReferenceAlignment::delay_speaker(80));
  EXPECT_NE(AecReferenceAlignment::delay_mic(80), AecReferenceAlignment::delay_mic(81));
  EXPECT_EQ(AecReferenceAlignment::delay_mic(80), AecReferenceAlignment::delay_mic(80));
}

}  // namespace
}  // namespace velmor::audio_sync
