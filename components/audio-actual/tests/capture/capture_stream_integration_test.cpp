// The capture stream on the test environment's audio server: both lanes open
// on the real sources, a tone played on the speaker reaches the room lane at
// the capture rate, and the canceller runs on every block.
#include "audio-actual/capture/capture_stream.hpp"
#include "audio-actual/capture/processing_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../tone.hpp"
#include "support/pulse_test_env.hpp"
#include "support/sync_rig.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;

class CaptureStreamOnPulse : public testing::PulseTestEnv {};

TEST_F(CaptureStreamOnPulse, BothLanesStartAndBlocksCarryTheRoomTone) {
  testing::TonePlayer tone(testing::test_speaker(), 440.0, 0.25f);
  ASSERT_TRUE(tone.started());
  auto stream = start_capture_stream(
      CaptureStreamSettings{std::nullopt, true, kCaptureChunkSamples, kCaptureRateHz});
  ASSERT_TRUE(stream) << stream.error().text;
  Receiver<CaptureEvent>& events = stream->events();

  bool mic_started = false, speaker_started = false;
  std::vector<float> room;
  size_t cleaned = 0, blocks = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Gather a second of room audio from when the speaker lane is up, however
  // late the server starts it.
  while (std::chrono::steady_clock::now() < deadline &&
         (blocks < 20 || room.size() < kCaptureRateHz)) {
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
      EXPECT_EQ(b->mic->size(), kCaptureChunkSamples);
      EXPECT_EQ(b->room->size(), kCaptureChunkSamples);
      if (b->echo_cancelled) ++cleaned;
      if (speaker_started) room.insert(room.end(), b->room->begin(), b->room->end());
    }
  }
  stream->cancel();
  stream->join();
  std::optional<CaptureEvent> e;
  while (events.recv_for(e, 1s) == RecvStatus::Ok) {
  }

  EXPECT_TRUE(mic_started);
  EXPECT_TRUE(speaker_started);
  EXPECT_GE(blocks, 20u);
  EXPECT_GT(cleaned, 0u);
  ASSERT_GE(room.size(), kCaptureRateHz / 2);
  const std::vector<float> tail(room.end() - kCaptureRateHz / 2, room.end());
  auto m = testing::measure_tone(tail, kCaptureRateHz);
  EXPECT_NEAR(m.frequency, 440.0, 3.0);
  EXPECT_NEAR(testing::decibels(m.rms / (0.25 / std::sqrt(2.0))), 0.0, 1.5);
}

// The capture stream on the sample-synchronous rig: the microphone hears the
// room 480 samples late, so the lanes of every block must be 480 samples
// apart at the start and after every kind of lane restart, from the first
// block after it on.
class CaptureStreamOnTheRig : public testing::PulseTestEnv {
 protected:
  static constexpr long kOffset = 480;
  static constexpr size_t kSecond = kCaptureRateHz;

  void SetUp() override {
    PulseTestEnv::SetUp();
    if (IsSkipped()) return;
    testing::shell("pactl set-default-sink " + testing::test_rig());
    player_.emplace(kOffset);
    ASSERT_TRUE(player_->started());
    auto stream = start_capture_stream(
        CaptureStreamSettings{kRigMic, false, kCaptureChunkSamples, kCaptureRateHz});
    ASSERT_TRUE(stream) << stream.error().text;
    stream_ = std::move(*stream);
  }
  void TearDown() override {
    stream_.cancel();
    stream_.join();
    player_.reset();
    PulseTestEnv::TearDown();
  }

  // Takes events until `done` holds or 15 s pass; blocks are appended.
  template <class Done>
  bool take_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::optional<CaptureEvent> e;
      if (stream_.events().recv_for(e, 1s) != RecvStatus::Ok) continue;
      if (auto* b = std::get_if<CaptureEvent::Block>(&e->value)) {
        mic_.insert(mic_.end(), b->mic->begin(), b->mic->end());
        room_.insert(room_.end(), b->room->begin(), b->room->end());
      } else if (auto* r = std::get_if<CaptureEvent::ChannelReopened>(&e->value)) {
        reopened_.push_back({r->channel, r->device, mic_.size()});
      } else if (auto* f = std::get_if<CaptureEvent::ChannelFailed>(&e->value)) {
        failed_.push_back({f->channel, std::nullopt, mic_.size()});
      }
    }
    return done();
  }
  bool reopened(CaptureChannel lane, size_t count) const {
    return std::count_if(reopened_.begin(), reopened_.end(), [&](const LaneEvent& e) {
             return e.lane == lane;
           }) >= static_cast<long>(count);
  }
  // Expects the lanes in step in every block from `from` (taken before a
  // change) until two and a half seconds after the last lane report.
  void expect_in_step(size_t from, const std::string& when) {
    const size_t until = (reopened_.empty() ? 0 : reopened_.back().at) + 5 * kSecond / 2;
    ASSERT_TRUE(take_until([&] { return room_.size() >= until; })) << when;
    EXPECT_EQ(testing::blocks_out_of_step(room_, mic_, from, room_.size(), kCaptureChunkSamples,
                                          kOffset, 16, 12),
              "")
        << when;
  }
  // The longest run of exact zeros in the room lane from `from` on.
  size_t longest_room_silence(size_t from) const {
    size_t longest = 0, run = 0;
    for (size_t i = from; i < room_.size(); ++i) {
      run = room_[i] == 0.0f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

  struct LaneEvent {
    CaptureChannel lane;
    std::optional<std::string> device;
    size_t at;  // samples recorded before it
  };
  static inline const std::string kRigMic = "Velmor_Test_Rig_Microphone";

  std::optional<testing::RigPlayer> player_;
  CaptureStream stream_;
  std::vector<float> mic_, room_;
  std::vector<LaneEvent> reopened_, failed_;
};

TEST_F(CaptureStreamOnTheRig, TheLanesStayInStepThroughEveryRestart) {
  ASSERT_TRUE(take_until(
      [&] { return reopened(CaptureChannel::Mic, 1) && reopened(CaptureChannel::Speaker, 1); }));
  for (const LaneEvent& e : reopened_) {
    if (e.lane == CaptureChannel::Mic) {
      EXPECT_EQ(e.device, kRigMic);
    }
  }
  expect_in_step(0, "at the start");

  // A new default output (or a wider room lane) restarts the system audio.
  const size_t before_restart = mic_.size();
  stream_.set_echo_cancellation(false);  // restarts the speaker lane
  ASSERT_TRUE(take_until([&] { return reopened(CaptureChannel::Speaker, 2); }));
  expect_in_step(before_restart, "after the system audio restarted");
  EXPECT_LE(longest_room_silence(before_restart), kCaptureRateHz / 10)
      << "the room lane's hole at the restart";

  // The microphone's source goes away and comes back.
  const std::string module = testing::shell(
      "pactl list short modules | awk '/source_name=" + testing::test_rig_mic() + "/ {print $1}'");
  ASSERT_FALSE(module.empty());
  const std::string arguments =
      testing::shell("pactl list short modules | awk -F'\t' '$1 == " + module + " {print $3}'");
  testing::shell("pactl unload-module " + module);
  ASSERT_TRUE(
      take_until([&] { return !failed_.empty() && failed_.back().lane == CaptureChannel::Mic; }));
  const size_t before_return = mic_.size();
  testing::shell("pactl load-module module-remap-source " + arguments);
  const size_t mic_opens = 1 + static_cast<size_t>(std::count_if(
                                   reopened_.begin(), reopened_.end(), [](const LaneEvent& e) {
                                     return e.lane == CaptureChannel::Mic;
                                   }));
  ASSERT_TRUE(take_until([&] { return reopened(CaptureChannel::Mic, mic_opens); }));
  if (reopened_.back().device != kRigMic) {
    // It fell back to another microphone before the rig's came back.
    stream_.reopen_lanes(kRigMic, true);
    ASSERT_TRUE(take_until([&] { return reopened(CaptureChannel::Mic, mic_opens + 1); }));
  }
  EXPECT_EQ(reopened_.back().device, kRigMic);
  expect_in_step(before_return, "after the microphone came back");
}

}  // namespace
}  // namespace velmor::audio
