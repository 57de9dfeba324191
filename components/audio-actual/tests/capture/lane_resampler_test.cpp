#include "audio-actual/capture/lane_resampler.hpp"

#include <gtest/gtest.h>

namespace velmor::audio {
namespace {

TEST(LaneResampler, A48kHzLaneGivesCaptureRateChunks) {
  auto built = lane_resampler_factory()(16'000.0 / 48'000.0, 1'920);
  ASSERT_TRUE(built);
  SampleLane& lane = **built;
  EXPECT_TRUE(lane.resamples());
  for (int i = 0; i < 1'920 * 3; ++i) lane.push(0.5f);
  auto produced = lane.process_queued_input();
  ASSERT_TRUE(produced);
  EXPECT_TRUE(*produced);
  auto chunk = lane.take(1'920, false);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 1'920u);
  EXPECT_NEAR(chunk->back(), 0.5f, 1e-6f);
  for (int i = 0; i < 100; ++i) lane.push(0.5f);
  ASSERT_TRUE(lane.flush());
  auto last = lane.take(1'920, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 640u);
}

TEST(LaneResampler, RefusesARatioOfZeroOrBelow) {
  for (double ratio : {0.0, -0.5}) {
    auto built = new_resampled_lane(ratio, 1'920);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text.rfind("invalid resample ratio", 0), 0u) << built.error().text;
  }
}

}  // namespace
}  // namespace velmor::audio
