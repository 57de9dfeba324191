/*
 * Tests the driver from pushed samples to the chunks taken out, and the queue below it. Most cases
 * use chunks of 1920 at ratio 1/3, where each step makes 640 samples and three steps fill one
 * output chunk. They follow a slot through normal steps, the end of a stream, passing samples
 * through and a change of resampler. The last test checks the order of samples in the queue alone.
 */
#include "resampler/resampler_driver.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace velmor::resampler {
namespace {

ResamplerDriver driver_for(uint32_t device_rate, size_t chunk = 1'920) {
  auto r = new_lane_resampler(16'000.0 / device_rate, chunk);
  EXPECT_TRUE(r);
  return new_resampler_driver(std::move(r).value(), chunk, chunk);
}

TEST(ResamplerDriver, SizesFollowTheRatio) {
  struct Row {
    uint32_t rate;
    size_t frame;
  };
  // At 44100 Hz, 1920 * 16000 / 44100 * 2 + 10 is about 1403.2, cut to 1403. Only the 24000 Hz
  // frame is longer than a chunk, so only there does it set the queue's capacity.
  for (auto [rate, frame] : {Row{48'000, 1'290}, Row{44'100, 1'403}, Row{24'000, 2'570}}) {
    auto d = driver_for(rate);
    EXPECT_EQ(d.output_frame[0].size(), frame) << rate;
    EXPECT_EQ(d.output_queue.capacity(), std::max<size_t>(frame, 1'920)) << rate;
    EXPECT_GE(d.input_queue.capacity(), 1'920u);
  }
  // An input chunk of 0 still gets room for one sample.
  auto tiny = new_resampler_driver(*new_lane_resampler(1.0, 1), 4, 0);
  EXPECT_GE(tiny.input_queue.capacity(), 1u);
  EXPECT_GE(tiny.input_frame[0].capacity(), 1u);
}

TEST(ResamplerDriver, ThreeStepsAt48kHzMakeOneChunk) {
  LaneResampler slot = resampled_lane(*new_lane_resampler(1.0 / 3.0, 1'920), 1'920, 1'920);
  auto& d = *std::get<std::unique_ptr<ResamplerDriver>>(slot);
  for (int step = 1; step <= 3; ++step) {
    for (int i = 0; i < 1'919; ++i) push_input_sample(d, 0.1f);
    auto none = process_queued_input(d);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "no whole input chunk yet";
    push_input_sample(d, 0.1f);
    auto produced = process_queued_input(d);
    ASSERT_TRUE(produced);
    EXPECT_TRUE(*produced);
    // After one or two steps 640 or 1280 samples are queued, too few for a chunk without flush.
    if (step < 3) {
      EXPECT_FALSE(take_samples(slot, 1'920, false));
    }
  }
  auto chunk = take_samples(slot, 1'920, false);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 1'920u);
  EXPECT_TRUE(d.output_queue.empty());
}

TEST(ResamplerDriver, EndOfStreamPadsTheRestAndHandsOutAShortChunk) {
  LaneResampler slot = resampled_lane(*new_lane_resampler(1.0 / 3.0, 1'920), 1'920, 1'920);
  auto& d = *std::get<std::unique_ptr<ResamplerDriver>>(slot);
  for (int i = 0; i < 700; ++i) push_input_sample(d, 0.2f);
  // 700 samples are no whole chunk, so no step runs before the flush.
  ASSERT_FALSE(*process_queued_input(d));
  auto flushed = flush_resampler(d);
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(*flushed);
  EXPECT_TRUE(d.input_queue.empty());
  EXPECT_FALSE(take_samples(slot, 1'920, false));
  auto last = take_samples(slot, 1'920, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 640u);  // the padded chunk's worth
  // Output 100 sits at input frame 300, inside the 700 real samples; from output 234 on, at frame
  // 702, there is only padding.
  EXPECT_NEAR((*last)[100], 0.2f, 1e-6f);
  EXPECT_FALSE(take_samples(slot, 1'920, true));
  // With an empty queue the flush returns false without a step, so no second padded chunk appears.
  auto nothing = flush_resampler(d);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST(ResamplerDriver, PassThroughTakes) {
  LaneResampler slot = pass_through_lane(1'920);
  auto& b = std::get<PassThroughBuffer>(slot).samples;
  b.resize(1'919);
  // Each value equals its index, so the checks below show which samples were taken.
  std::iota(b.begin(), b.end(), 0.0f);
  EXPECT_FALSE(take_samples(slot, 1'920, false));
  EXPECT_EQ(b.size(), 1'919u);
  b.push_back(1'919.0f);
  b.push_back(1'920.0f);
  auto chunk = take_samples(slot, 1'920, false);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->size(), 1'920u);
  EXPECT_EQ(chunk->back(), 1'919.0f);
  EXPECT_EQ(b, std::vector<float>{1'920.0f});
  auto rest = take_samples(slot, 1'920, true);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, std::vector<float>{1'920.0f});
  EXPECT_FALSE(take_samples(slot, 1'920, true));
}

TEST(ResamplerDriver, BypassAndReplace) {
  LaneResampler slot = resampled_lane(*new_lane_resampler(1.0 / 3.0, 1'920), 1'920, 1'920);
  auto& d = *std::get<std::unique_ptr<ResamplerDriver>>(slot);
  // Three chunks make 1920 outputs; the 5 extra samples stay in input_queue for the replacement to
  // drop.
  for (int i = 0; i < 1'920 * 3 + 5; ++i) push_input_sample(d, 0.3f);
  ASSERT_TRUE(process_queued_input(d));

  // A new ratio keeps what is already resampled and drops unprocessed input.
  replace_lane_resampler(slot, *new_lane_resampler(16'000.0 / 44'100.0, 1'920), 1'920, 1'920);
  auto& same = *std::get<std::unique_ptr<ResamplerDriver>>(slot);
  // The same address shows the driver was altered in place, so d stays usable up to the bypass.
  EXPECT_EQ(&same, &d);
  EXPECT_EQ(d.output_queue.size(), 1'920u);
  EXPECT_TRUE(d.input_queue.empty());
  EXPECT_EQ(d.output_frame[0].size(), 1'403u);
  EXPECT_EQ(take_samples(slot, 1'920, false)->size(), 1'920u);

  // This destroys the driver, so d and same must not be used from here on.
  bypass_lane_resampler(slot, 1'920);
  ASSERT_TRUE(std::holds_alternative<PassThroughBuffer>(slot));
  EXPECT_TRUE(std::get<PassThroughBuffer>(slot).samples.empty());

  // From a pass-through slot a new driver is built.
  replace_lane_resampler(slot, *new_lane_resampler(0.5, 1'920), 1'920, 1'920);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ResamplerDriver>>(slot));
}

// Runs of samples go in and out in order whatever their place in the
// queue's buffer: across its end, and across its growth with the head in the
// middle.
TEST(SampleQueue, RunsKeepTheirOrderAcrossTheWrapAndGrowth) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, size_t>> steps;  // append n, then pop m
  } cases[] = {
      {"within the buffer", {{5, 3}, {2, 4}}},
      {"across the end", {{6, 5}, {6, 4}, {3, 6}}},
      {"growth with the head in the middle", {{6, 5}, {20, 10}, {1, 12}}},
      {"popping more than there is", {{3, 10}, {4, 1}}},
  };
  for (const auto& c : cases) {
    // In the second case 1 sample is left after the first step and 6 more run over the end of the
    // 8 places. In the third, 1 + 20 samples do not fit, so the buffer has to grow.
    SampleQueue q(8);
    std::vector<float> out;
    float next = 0;
    for (const auto& [in, taken] : c.steps) {
      std::vector<float> run(in);
      // next carries on over the steps, so every sample of a case has its own value.
      std::iota(run.begin(), run.end(), next);
      next += static_cast<float>(in);
      q.append(run.data(), run.size());
      q.pop_front_into(out, taken);
    }
    // What is still queued comes last, so out must read 0, 1, 2 and so on, without a gap, a repeat
    // or a swap.
    q.pop_front_into(out, q.size());
    std::vector<float> expected(static_cast<size_t>(next));
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(out, expected) << c.what;
  }
}

}  // namespace
}  // namespace velmor::resampler
