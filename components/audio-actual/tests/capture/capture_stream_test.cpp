// The whole capture stream with scripted sources: two workers on their
// threads, the processing loop on the caller's.
#include "audio-actual/capture/capture_stream.hpp"
#include "scripted_source.hpp"
#include "test_canceller.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.hpp"
#include "util/late_threads.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedOpener;

class Stream : public ::testing::Test {
 protected:
  void start(bool echo_on = false) {
    CaptureStreamParts parts{mic_opener_, speaker_opener_, &clock_,
                             testing::passthrough_canceller(), default_startup_spawner()};
    auto started = start_capture_stream(
        CaptureStreamSettings{"USB Mic", echo_on, kCaptureChunkSamples, kCaptureRateHz},
        std::move(parts));
    ASSERT_TRUE(started) << started.error().text;
    stream_ = std::move(*started);
  }
  // Cancels the stream and waits until its thread has ended.
  void end() {
    stream_.cancel();
    stream_.join();
  }
  void TearDown() override {
    stream_.cancel();
    mic_opener_->open_gate();
    speaker_opener_->open_gate();
    stream_.join();
    ASSERT_TRUE(testing::eventually(
        [] { return !SOURCE_STARTUP_PENDING[0].load() && !SOURCE_STARTUP_PENDING[1].load(); }));
  }
  std::optional<CaptureEvent> next() {
    std::optional<CaptureEvent> e;
    stream_.events().recv_for(e, 5s);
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
    return stream_.events().recv_for(e, 5s) == RecvStatus::Closed;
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
  CaptureStream stream_;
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

  end();
  EXPECT_TRUE(closed());
  EXPECT_TRUE(mic->was_released());
  EXPECT_TRUE(speaker->was_released());
}

// The stream waits a moment for a start-up in its opener, not for one that
// hangs.
TEST_F(Stream, CancellingDoesNotWaitForAHungStartup) {
  mic_opener_->script(ScriptedOpener::Answer::gated_source());
  start();
  ASSERT_TRUE(testing::eventually([&] { return mic_opener_->call_count() == 1; }));
  end();  // the start-up thread is still blocked in the opener
  EXPECT_TRUE(SOURCE_STARTUP_PENDING[0].load());
  // It is not let go: the process's keeper holds it until it ends.
  EXPECT_EQ(late_threads().running(), std::vector<std::string>{"audio capture start-up"});
  mic_opener_->open_gate();
  ASSERT_TRUE(testing::eventually([&] {
    auto s = mic_opener_->source(0);
    return s && s->was_released();
  }));
  EXPECT_TRUE(testing::eventually([] { return late_threads().running().empty(); }));
}

// Whoever drops the handle gets it back once the workers have closed their
// sources and the start-ups that answered have ended.
TEST_F(Stream, DroppingTheHandleWaitsUntilTheSourcesAreClosed) {
  start();
  auto mic = source(*mic_opener_, 0);
  auto speaker = source(*speaker_opener_, 0);
  stream_ = CaptureStream();
  EXPECT_TRUE(mic->was_released());
  EXPECT_TRUE(speaker->was_released());
  EXPECT_FALSE(SOURCE_STARTUP_PENDING[0].load());
  EXPECT_FALSE(SOURCE_STARTUP_PENDING[1].load());
  EXPECT_TRUE(late_threads().running().empty());
}

TEST_F(Stream, DroppingTheRequestSendersEndsTheStream) {
  // The stream's body on its own end of the controls, without the handle
  // that would also cancel it.
  auto [mic_tx, mic_rx] = new_lane_request_channel();
  auto [spk_tx, spk_rx] = new_lane_request_channel();
  auto [events_tx, events] = make_channel<CaptureEvent>(kCaptureEventCapacity);
  std::stop_source never;
  CaptureStreamConfig config{"USB Mic",
                             std::move(mic_rx),
                             std::move(spk_rx),
                             never.get_token(),
                             std::move(events_tx),
                             std::make_shared<std::atomic<bool>>(false),
                             kCaptureChunkSamples,
                             kCaptureRateHz};
  CaptureStreamParts parts{mic_opener_, speaker_opener_, &clock_, testing::passthrough_canceller(),
                           default_startup_spawner()};
  std::thread body([c = std::move(config), p = std::move(parts)]() mutable {
    run_capture_stream(std::move(c), std::move(p));
  });
  auto mic = source(*mic_opener_, 0);
  auto speaker = source(*speaker_opener_, 0);
  mic_tx.close();
  spk_tx.close();
  body.join();
  std::optional<CaptureEvent> e;
  while (events.recv_for(e, 5s) == RecvStatus::Ok) {
  }
  EXPECT_TRUE(events.recv_for(e, 5s) == RecvStatus::Closed);
  EXPECT_TRUE(mic->was_released());
  EXPECT_TRUE(speaker->was_released());
}

// A restart that recording control asks for is no failure: the lane's old
// source goes on until the new one delivers, and the next report of the
// lane is its reopening, never a ChannelFailed.
TEST_F(Stream, RequestsReachTheirLanesAndRestartWithoutAFailure) {
  start();
  auto mic = source(*mic_opener_, 0);
  auto speaker = source(*speaker_opener_, 0);
  mic->chunk(1'920);
  for (int i = 0; i < 2; ++i) next();  // announced, then alone
  speaker->chunk(1'920);
  next();  // announced
  // Both lanes delivered: the microphone restarts for a new device, the
  // speaker ignores the unforced request.
  stream_.reopen_lanes("Headset", false);
  ASSERT_TRUE(testing::eventually([&] { return mic_opener_->call_count() == 2; }));
  EXPECT_EQ(mic_opener_->calls()[1].device, "Headset");
  mic->chunk(1'920);  // the old microphone still delivers
  speaker->chunk(1'920);
  auto new_mic = source(*mic_opener_, 1);
  new_mic->chunk(1'920);
  auto reopened = next_report();
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->tag(), 2u) << "a requested restart reported as a failure";
  EXPECT_EQ(std::get<CaptureEvent::ChannelReopened>(reopened->value).device, "Headset");
  EXPECT_TRUE(mic->was_released());

  // Switching the canceller on restarts the speaker; the blocks after it
  // carry the cleaned microphone.
  stream_.set_echo_cancellation(true);
  ASSERT_TRUE(testing::eventually([&] { return speaker_opener_->call_count() == 2; }));
  auto new_speaker = source(*speaker_opener_, 1);
  new_speaker->chunk(1'920);
  auto speaker_reopened = next_report();
  ASSERT_TRUE(speaker_reopened);
  ASSERT_EQ(speaker_reopened->tag(), 2u) << "a requested restart reported as a failure";
  EXPECT_EQ(std::get<CaptureEvent::ChannelReopened>(speaker_reopened->value).channel,
            CaptureChannel::Speaker);
  EXPECT_TRUE(testing::eventually([&] {
    new_mic->chunk(1'920);
    new_speaker->chunk(1'920);
    std::optional<CaptureEvent> e;
    while (stream_.events().recv_for(e, 100ms) == RecvStatus::Ok) {
      EXPECT_NE(e->tag(), 3u) << "a lane failed";
      auto* b = std::get_if<CaptureEvent::Block>(&e->value);
      if (b && b->echo_cancelled) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace velmor::audio
