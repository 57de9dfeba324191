/*
 * Checks how fill_silence_gap turns time passed since a SilenceClock's start into zero-filled
 * blocks at 16 kHz, at most 1'920 samples each. Each case uses a VirtualClock, so the amount owed
 * is exact, and drain_lengths empties the channel to compare block sizes.
 */
#include "audio-actual/capture/silence.hpp"

#include <gtest/gtest.h>

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;

// Returns once the queue is empty; an event of another kind makes std::get throw and fails the
// test.
std::vector<size_t> drain_lengths(Receiver<CaptureEvent>& rx) {
  std::vector<size_t> lengths;
  while (auto e = rx.try_recv()) {
    const auto& s = std::get<CaptureEvent::SilenceBlock>(e->value);
    EXPECT_EQ(s.mic, s.room) << "one zero buffer for both lanes";
    EXPECT_FALSE(s.echo_cancelled);
    EXPECT_TRUE(std::all_of(s.mic->begin(), s.mic->end(), [](float v) { return v == 0.0f; }));
    lengths.push_back(s.mic->size());
  }
  return lengths;
}

TEST(Silence, SendsWhatTheElapsedTimeOwesInChunks) {
  struct Row {
    Duration elapsed;
    uint64_t already_sent;
    std::vector<size_t> blocks;
  };
  // 1'250 ms at 16 samples per ms is 20'000 samples: ten blocks of 1'920 (19'200) and a rest of
  // 800.
  std::vector<size_t> ten(10, 1'920);
  ten.push_back(800);
  std::vector<size_t> eight(8, 1'920);
  eight.push_back(640);
  for (const auto& row : std::vector<Row>{{1'250ms, 0, ten},
                                          {1s, 0, eight},
                                          {1s, 16'000, {}},
                                          {300ms, 0, {1'920, 1'920, 960}},
                                          {0s, 0, {}}}) {
    VirtualClock clock;
    auto [tx, rx] = make_channel<CaptureEvent>(kCaptureEventCapacity);
    SilenceClock silence{clock.now(), row.already_sent};
    clock.advance(row.elapsed);
    EXPECT_TRUE(fill_silence_gap(tx, {}, silence, 16'000, 1'920, clock));
    EXPECT_EQ(drain_lengths(rx), row.blocks);
    // The running total must include the short last block: 300 ms gives 300'000 us * 16 / 1'000 =
    // 4'800.
    EXPECT_EQ(silence.sent,
              std::max<uint64_t>(row.already_sent,
                                 static_cast<uint64_t>(row.elapsed / 1us) * 16 / 1'000));
  }
}

TEST(Silence, StopsWhenCancelledOrWhenNobodyListens) {
  VirtualClock clock;
  {
    // Cancelled with a full channel: no wait for room.
    auto [tx, rx] = make_channel<CaptureEvent>(1);
    ASSERT_EQ(tx.try_send(CaptureEvent{CaptureEvent::CaptureFailed{}}), SendStatus::Ok);
    std::stop_source cancel;
    cancel.request_stop();
    // Starting one second back makes 16'000 samples due, so a count of 0 comes from the
    // cancellation, not from an empty gap.
    SilenceClock silence{clock.now() - 1s, 0};
    EXPECT_FALSE(fill_silence_gap(tx, cancel.get_token(), silence, 16'000, 1'920, clock));
    EXPECT_EQ(silence.sent, 0u);
  }
  {
    auto [tx, rx] = make_channel<CaptureEvent>(kCaptureEventCapacity);
    rx.close();
    SilenceClock silence{clock.now() - 1s, 0};
    EXPECT_FALSE(fill_silence_gap(tx, {}, silence, 16'000, 1'920, clock));
    EXPECT_EQ(silence.sent, 0u);
  }
}

}  // namespace
}  // namespace velmor::audio
