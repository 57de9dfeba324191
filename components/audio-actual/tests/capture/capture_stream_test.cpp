// The whole capture stream with scripted sources: two workers on their
// threads, the processing loop on the caller's.
#include "audio-actual/capture/capture_stream.hpp"
#include "audio-actual/capture/lane_request.hpp"
#include "scripted_source.hpp"
#include "test_canceller.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedOpener;

class Stream : public ::testing::Test {
 protected:
  void start(bool echo_on = false) {
    auto [mic_tx, mic_rx] = new_lane_request_channel();
    auto [spk_tx, spk_rx] = new_lane_request_channel();
    auto [etx, erx] = make_channel<CaptureEvent>(kCaptureEventCapacity);
    mic_requests_ = std::move(mic_tx);
    speaker_requests_ = std::move(spk_tx);
    events_ = std::move(erx);
    echo_->store(echo_on);
    CaptureStreamConfig config{
        "USB Mic", std::move(mic_rx),    cancel_,       std::move(spk_rx), std::move(etx),
        echo_,     kCaptureChunkSamples, kCaptureRateHz};
    CaptureStreamParts parts{mic_opener_, speaker_opener_, &clock_,
                             testing::passthrough_canceller(), default_startup_spawner()};
    stream_ = std::thread([c = std::move(config), p = std::move(parts)]() mutable {
      run_capture_stream(std::move(c), std::move(p));
    });
  }
  void TearDown() override {
    cancel_.request_stop();
    mic_opener_->open_gate();
    speaker_opener_->open_gate();
    if (stream_.joinable()) stream_.join();
    ASSERT_TRUE(testing::eventually(
        [] { return !SOURCE_STARTUP_PENDING[0].load() && !SOURCE_STARTUP_PENDING[1].load(); }));
  }
  std::optional<CaptureEvent> next() {
    std::optional<CaptureEvent> e;
    events_.recv_for(e, 5s);
    return e;
  }
  // The next event that is not a block.
  std::optional<CaptureEvent> next_report() {
    for (;;) {
      auto e = next();
      if (!e || e->tag() != 0) return e;
    }
  }
  bool closed() {
    std::optional<CaptureEvent> e;
    return events_.recv_for(e, 5s) == RecvStatus::Closed;
  }
  std::shared_ptr<testing::SourceState> source(ScriptedOpener& opener, size_t n) {
    EXPECT_TRUE(testing::eventually([&] {
      auto s = opener.source(n);
      return s && s->poll_count() > 0;
    }));
    return opener.source(n);
  }

  VirtualClock clock_;
  std::shared_ptr<ScriptedOpener> mic_opener_ = std::make_shared<ScriptedOpener>(clock_);
  std::shared_ptr<ScriptedOpener> speaker_opener_ =
      std::make_shared<ScriptedOpener>(clock_, std::nullopt);
  std::stop_source cancel_;
  std::shared_ptr<std::atomic<bool>> echo_ = std::make_shared<std::atomic<bool>>(false);
  LaneRequestSender mic_requests_, speaker_requests_;
  Receiver<CaptureEvent> events_;
  std::thread stream_;
};

TEST_F(Stream, EachLaneIsAnnouncedBeforeItsFirstBlockAndTheLanesArePaired) {
  start(true);
  auto mic = source(*mic_opener_, 0);
  mic->chunk(1'920, 0.25f);
  auto reopened = next();
  ASSERT_TRUE(reopened);
  const auto& r = std::get<CaptureEvent::ChannelReopened>(reopened->value);
  EXPECT_EQ(r.channel, CaptureChannel::Mic);
  EXPECT_EQ(r.device, "USB Mic");
  EXPECT_EQ(mic_opener_->calls()[0].device, "USB Mic");
  EXPECT_EQ(speaker_opener_->calls()[0].device, std::nullopt);
  // The speaker is still starting: the microphone waits for it, so the two
  // are paired from the first block.
  auto speaker = source(*speaker_opener_, 0);
  speaker->chunk(1'920, 0.5f);
  auto speaker_reopened = next();
  ASSERT_TRUE(speaker_reopened);
  const auto& s = std::get<CaptureEvent::ChannelReopened>(speaker_reopened->value);
  EXPECT_EQ(s.channel, CaptureChannel::Speaker);
  EXPECT_EQ(s.device, std::nullopt);
  auto block = next();
  ASSERT_TRUE(block);
  const auto& b = std::get<CaptureEvent::Block>(block->value);
  EXPECT_EQ(b.mic->front(), 0.25f);
  EXPECT_EQ(b.room->front(), 0.5f);
  EXPECT_TRUE(b.echo_cancelled);

  cancel_.request_stop();
  stream_.join();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(mic->was_released());
  EXPECT_TRUE(speaker->was_released());
}

TEST_F(Stream, CancellingDoesNotWaitForAHungStartup) {
  mic_opener_->script(ScriptedOpener::Answer::gated_source());
  start();
  ASSERT_TRUE(testing::eventually([&] { return mic_opener_->call_count() == 1; }));
  cancel_.request_stop();
  stream_.join();  // the start-up thread is still blocked in the opener
  EXPECT_TRUE(SOURCE_STARTUP_PENDING[0].load());
  mic_opener_->open_gate();
  ASSERT_TRUE(testing::eventually([&] {
    auto s = mic_opener_->source(0);
    return s && s->was_released();
  }));
}

TEST_F(Stream, DroppingTheRequestSendersEndsTheStream) {
  start();
  auto mic = source(*mic_opener_, 0);
  auto speaker = source(*speaker_opener_, 0);
  mic_requests_.close();
  speaker_requests_.close();
  stream_.join();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(mic->was_released());
  EXPECT_TRUE(speaker->was_released());
}

TEST_F(Stream, RequestsReachTheirLanes) {
  start();
  auto mic = source(*mic_opener_, 0);
  auto speaker = source(*speaker_opener_, 0);
  mic->chunk(1'920);
  for (int i = 0; i < 2; ++i) next();  // announced, then alone
  speaker->chunk(1'920);
  next();  // announced
  // Both lanes delivered: the microphone restarts for a new device, the
  // speaker ignores the unforced request.
  reopen_capture_lanes(mic_requests_, speaker_requests_, "Headset", false);
  auto failed = next_report();
  ASSERT_TRUE(failed);
  const auto& f = std::get<CaptureEvent::ChannelFailed>(failed->value);
  EXPECT_EQ(f.channel, CaptureChannel::Mic);
  EXPECT_EQ(format_capture_error(f.error),
            "microphone capture initialization failed: retry requested");
  ASSERT_TRUE(testing::eventually([&] { return mic_opener_->call_count() == 2; }));
  EXPECT_EQ(mic_opener_->calls()[1].device, "Headset");

  std::atomic<bool> echo{false};
  set_echo_cancellation(echo, speaker_requests_, true);
  EXPECT_TRUE(echo.load());
  auto speaker_failed = next_report();
  ASSERT_TRUE(speaker_failed);
  EXPECT_EQ(std::get<CaptureEvent::ChannelFailed>(speaker_failed->value).channel,
            CaptureChannel::Speaker);
  ASSERT_TRUE(testing::eventually([&] { return speaker_opener_->call_count() == 2; }));
}

}  // namespace
}  // namespace velmor::audio
