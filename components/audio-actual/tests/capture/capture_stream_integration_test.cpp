// The capture stream on the test environment's audio server: both lanes open
// on the real sources, a tone played on the speaker reaches the room lane at
// the capture rate, and the canceller runs on every block.
#include "audio-actual/capture/capture_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../tone.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;

class CaptureStreamOnPulse : public testing::PulseTestEnv {};

TEST_F(CaptureStreamOnPulse, BothLanesStartAndBlocksCarryTheRoomTone) {
  testing::TonePlayer tone(testing::test_speaker(), 440.0, 0.25f);
  ASSERT_TRUE(tone.started());
  auto [mic_tx, mic_rx] = new_lane_request_channel();
  auto [spk_tx, spk_rx] = new_lane_request_channel();
  auto [events_tx, events] = make_channel<CaptureEvent>(CAPTURE_EVENT_CAPACITY);
  std::stop_source cancel;
  CaptureStreamConfig config{
      std::nullopt,          std::move(mic_rx),    cancel,
      std::move(spk_rx),     std::move(events_tx), std::make_shared<std::atomic<bool>>(true),
      CAPTURE_CHUNK_SAMPLES, CAPTURE_RATE_HZ};
  std::thread stream([c = std::move(config)]() mutable { run_capture_stream(std::move(c)); });

  bool mic_started = false, speaker_started = false;
  std::vector<float> room;
  size_t cleaned = 0, blocks = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Gather a second of room audio from when the speaker lane is up, however
  // late the server starts it.
  while (std::chrono::steady_clock::now() < deadline &&
         (blocks < 20 || room.size() < CAPTURE_RATE_HZ)) {
    std::optional<CaptureEvent> e;
    if (events.recv_for(e, 1s) != RecvStatus::Ok) continue;
    if (auto* r = std::get_if<CaptureEvent::ChannelReopened>(&e->value)) {
      (r->channel == CaptureChannel::Mic ? mic_started : speaker_started) = true;
      if (r->channel == CaptureChannel::Mic) {
        EXPECT_TRUE(r->device.has_value());
      }
    } else if (auto* f = std::get_if<CaptureEvent::ChannelFailed>(&e->value)) {
      ADD_FAILURE() << "lane failed: " << format_capture_error(f->error);
    } else if (auto* b = std::get_if<CaptureEvent::Block>(&e->value)) {
      ++blocks;
      EXPECT_EQ(b->mic->size(), CAPTURE_CHUNK_SAMPLES);
      EXPECT_EQ(b->room->size(), CAPTURE_CHUNK_SAMPLES);
      if (b->echo_cancelled) ++cleaned;
      if (speaker_started) room.insert(room.end(), b->room->begin(), b->room->end());
    }
  }
  cancel.request_stop();
  stream.join();
  std::optional<CaptureEvent> e;
  while (events.recv_for(e, 1s) == RecvStatus::Ok) {
  }

  EXPECT_TRUE(mic_started);
  EXPECT_TRUE(speaker_started);
  EXPECT_GE(blocks, 20u);
  EXPECT_GT(cleaned, 0u);
  ASSERT_GE(room.size(), CAPTURE_RATE_HZ / 2);
  const std::vector<float> tail(room.end() - CAPTURE_RATE_HZ / 2, room.end());
  auto m = testing::measure_tone(tail, CAPTURE_RATE_HZ);
  EXPECT_NEAR(m.frequency, 440.0, 3.0);
  EXPECT_NEAR(testing::decibels(m.rms / (0.25 / std::sqrt(2.0))), 0.0, 1.5);
}

}  // namespace
}  // namespace velmor::audio
