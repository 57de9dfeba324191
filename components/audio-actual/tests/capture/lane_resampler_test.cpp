#include "audio-actual/capture/lane_resampler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::audio {
namespace {

TEST(LaneResampler, A48kHzLaneGivesCaptureRateChunks) {
  auto built = lane_resampler_factory()(16'000.0 / 48'000.0, 1'920);
  ASSERT_TRUE(built);
  SampleLane& lane = **built;
  EXPECT_TRUE(lane.resamples());
  lane.push(std::vector<float>(1'920 * 3, 0.5f));
  auto produced = lane.process_queued_input();
  ASSERT_TRUE(produced);
  EXPECT_TRUE(*produced);
  auto chunk = lane.take(1'920, false);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 1'920u);
  EXPECT_NEAR(chunk->back(), 0.5f, 1e-6f);
  lane.push(std::vector<float>(100, 0.5f));
  ASSERT_TRUE(lane.flush());
  auto last = lane.take(1'920, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 640u);
}

// The lane's reader is woken once the lane has what it wants: then the next
// chunk is ready, or, where the resampler's output per step falls just
// short, one more input chunk completes it. It never asks for more than the
// chunk needs, so a chunk is never kept waiting for samples it does not use.
TEST(LaneResampler, WhatALaneWantsCompletesItsNextChunk) {
  for (const double device_rate : {48'000.0, 44'100.0, 16'000.0, 8'000.0}) {
    auto built = device_rate == 16'000.0 ? Result<std::unique_ptr<SampleLane>, ResamplerError>(
                                               std::make_unique<PassThroughLane>(1'920))
                                         : lane_resampler_factory()(16'000.0 / device_rate, 1'920);
    ASSERT_TRUE(built);
    SampleLane& lane = **built;
    size_t rounds = 0;
    for (int chunk = 0; chunk < 50; ++chunk) {
      std::optional<std::vector<float>> taken;
      for (int round = 0; round < 2 && !taken; ++round, ++rounds) {
        const size_t wanted = lane.wanted(1'920);
        ASSERT_GE(wanted, 1u);
        lane.push(std::vector<float>(wanted, 0.25f));
        ASSERT_TRUE(lane.process_queued_input());
        taken = lane.take(1'920, false);
        if (!taken) {
          EXPECT_LE(lane.wanted(1'920), 1'920u) << device_rate;
        }
      }
      ASSERT_TRUE(taken) << device_rate << " Hz, chunk " << chunk;
    }
    EXPECT_LE(rounds, 55u) << device_rate << " Hz: too many wake-ups for 50 chunks";
  }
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
