// The processing loop's steps, driven one message at a time in virtual time,
// and its waiting loop on a thread.
#include "audio-actual/capture/processing_loop.hpp"
#include "audio-actual/capture/source_startup.hpp"
#include "test_canceller.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
constexpr auto Mic = CaptureChannel::Mic;
constexpr auto Speaker = CaptureChannel::Speaker;

class Loop : public ::testing::Test {
 protected:
  void make(bool echo_on, CancellerFactory factory) {
    echo_->store(echo_on);
    loop_.emplace(ProcessingLoopArgs{
        std::move(tx_), {}, 16'000, 1'920, echo_, {}, &clock_, std::move(factory)});
    loop_->begin();
  }
  void started(CaptureChannel lane, std::optional<std::string> name = std::nullopt) {
    ASSERT_TRUE(loop_->handle({lane, SourceMessage::Started{std::move(name)}}));
  }
  void failed(CaptureChannel lane) {
    ASSERT_TRUE(loop_->handle({lane, SourceMessage::Failed{lane_init_failed(lane, "gone")}}));
  }
  void chunk(CaptureChannel lane, float value, size_t n = 1'920) {
    ASSERT_TRUE(loop_->handle({lane, SourceMessage::Chunk{std::vector<float>(n, value)}}));
  }
  // Both lanes started; their announcements taken.
  void both_live() {
    started(Mic, "USB Mic");
    started(Speaker);
    events();
  }
  std::vector<CaptureEvent> events() {
    std::vector<CaptureEvent> out;
    while (auto e = rx_.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  // The (mic value, room value) of each Block (other events left out), and
  // whether it was cleaned.
  struct Pair {
    float mic, room;
    bool cleaned;
    bool operator==(const Pair&) const = default;
  };
  static std::vector<Pair> pairs(const std::vector<CaptureEvent>& evs) {
    std::vector<Pair> out;
    for (const auto& e : evs) {
      if (e.tag() != 0) continue;
      const auto& b = std::get<CaptureEvent::Block>(e.value);
      EXPECT_EQ(b.mic->size(), b.room->size());
      out.push_back({b.mic->front(), b.room->front(), b.echo_cancelled.has_value()});
    }
    return out;
  }
  static std::vector<size_t> silence_lengths(const std::vector<CaptureEvent>& evs) {
    std::vector<size_t> out;
    for (const auto& e : evs)
      out.push_back(std::get<CaptureEvent::SilenceBlock>(e.value).mic->size());
    return out;
  }

  VirtualClock clock_;
  Sender<CaptureEvent> tx_;
  Receiver<CaptureEvent> rx_;
  std::shared_ptr<std::atomic<bool>> echo_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<ProcessingLoop> loop_;

  void SetUp() override {
    auto [tx, rx] = make_channel<CaptureEvent>(0);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
};

TEST_F(Loop, NothingIsSentBeforeALaneStarts) {
  make(false, testing::no_canceller());
  chunk(Mic, 1);
  chunk(Speaker, 2);
  failed(Mic);
  clock_.advance(1s);
  EXPECT_FALSE(loop_->tick_due());
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].tag(), 3u);  // ChannelFailed only
}

TEST_F(Loop, AMicAloneGoesOutAtOnceWithAZeroRoom) {
  make(true, testing::passthrough_canceller());
  started(Mic, "USB Mic");
  chunk(Mic, 1);
  chunk(Mic, 2, 100);
  chunk(Speaker, 9);  // the speaker has not started: discarded
  auto evs = events();
  ASSERT_EQ(evs.size(), 3u);
  const auto& reopened = std::get<CaptureEvent::ChannelReopened>(evs[0].value);
  EXPECT_EQ(reopened.channel, Mic);
  EXPECT_EQ(reopened.device, "USB Mic");
  const auto& second = std::get<CaptureEvent::Block>(evs[2].value);
  EXPECT_EQ(second.room->size(), 100u);
  EXPECT_TRUE(
      std::all_of(second.room->begin(), second.room->end(), [](float v) { return v == 0; }));
  EXPECT_EQ(pairs({evs[1], evs[2]}), (std::vector<Pair>{{1, 0, false}, {2, 0, false}}));
}

TEST_F(Loop, BothLivePairsAndCleans) {
  make(true, testing::passthrough_canceller());
  both_live();
  chunk(Mic, 1);
  chunk(Speaker, 11);
  chunk(Speaker, 12);  // waits for its microphone chunk
  chunk(Mic, 2);
  EXPECT_EQ(pairs(events()), (std::vector<Pair>{{1, 11, true}, {2, 12, true}}));
}

// The speaker delivers nothing: the fifth microphone chunk releases the
// first with a zero room, and four stay queued.
TEST_F(Loop, AMicWhoseSpeakerIsSilentWaitsFourChunks) {
  make(true, testing::passthrough_canceller());
  both_live();
  for (int i = 1; i <= 4; ++i) chunk(Mic, static_cast<float>(i));
  EXPECT_TRUE(events().empty());
  chunk(Mic, 5);
  chunk(Mic, 6);
  EXPECT_EQ(pairs(events()), (std::vector<Pair>{{1, 0, true}, {2, 0, true}}));
}

// When the speaker delivers again after the microphone went on alone, the
// microphone's older backlog goes out alone and the speaker's chunk pairs
// with the newest microphone chunk: the lanes are not left 480 ms apart.
TEST_F(Loop, AReturningLaneMeetsThePresent) {
  make(false, testing::no_canceller());
  both_live();
  for (int i = 1; i <= 6; ++i) chunk(Mic, static_cast<float>(i));
  events();  // 1 and 2 went out alone
  chunk(Speaker, 21);
  chunk(Mic, 7);
  chunk(Speaker, 22);
  EXPECT_EQ(pairs(events()),
            (std::vector<Pair>{
                {3, 0, false}, {4, 0, false}, {5, 0, false}, {6, 21, false}, {7, 22, false}}));

  // The same the other way round.
  for (int i = 1; i <= 5; ++i) chunk(Speaker, static_cast<float>(30 + i));
  chunk(Mic, 8);
  EXPECT_EQ(pairs(events()),
            (std::vector<Pair>{
                {0, 31, false}, {0, 32, false}, {0, 33, false}, {0, 34, false}, {8, 35, false}}));
  // Plain jitter (no lane went on alone) pairs in order.
  chunk(Speaker, 41);
  chunk(Speaker, 42);
  chunk(Mic, 9);
  chunk(Mic, 10);
  EXPECT_EQ(pairs(events()), (std::vector<Pair>{{9, 41, false}, {10, 42, false}}));
}

TEST_F(Loop, ASpeakerFailureLeavesTheMicAloneWithoutSilence) {
  int builds = 0;
  make(true, testing::passthrough_canceller(&builds));
  started(Mic);
  started(Speaker);
  chunk(Mic, 1);
  chunk(Speaker, 11);
  failed(Speaker);
  chunk(Mic, 2);
  auto evs = events();
  ASSERT_EQ(evs.size(), 5u);
  const auto& f = std::get<CaptureEvent::ChannelFailed>(evs[3].value);
  EXPECT_EQ(f.channel, Speaker);
  EXPECT_EQ(format_capture_error(f.error), "system audio capture initialization failed: gone");
  EXPECT_EQ(pairs({evs[2], evs[4]}), (std::vector<Pair>{{1, 11, true}, {2, 0, false}}));
  EXPECT_FALSE(loop_->silence_clock_running());
  EXPECT_EQ(builds, 1) << "a lane failure resets the canceller, it does not rebuild it";
}

// Both lanes fail 300 ms after the last block: silence covers the time since
// that block, tick by tick, and the rest of the gap goes out before the lane
// that comes back is announced.
TEST_F(Loop, SilenceCoversTheTimeFromTheLastBlockUntilALaneReturns) {
  make(false, testing::no_canceller());
  started(Mic);
  chunk(Mic, 1);
  events();
  clock_.advance(300ms);
  failed(Mic);
  EXPECT_TRUE(loop_->silence_clock_running());
  ASSERT_TRUE(loop_->tick_due());
  ASSERT_TRUE(loop_->tick());
  EXPECT_FALSE(loop_->tick_due());
  clock_.advance(120ms);
  ASSERT_TRUE(loop_->tick_due());
  ASSERT_TRUE(loop_->tick());
  clock_.advance(50ms);
  EXPECT_FALSE(loop_->tick_due()) << "ticks keep their own 120 ms grid";
  started(Speaker);
  auto evs = events();
  ASSERT_EQ(evs.size(), 7u);
  EXPECT_EQ(evs[0].tag(), 3u);
  EXPECT_EQ(silence_lengths({evs.begin() + 1, evs.end() - 1}),
            (std::vector<size_t>{1'920, 1'920, 960, 1'920, 800}));  // 470 ms
  EXPECT_EQ(evs.back().tag(), 2u);
  EXPECT_FALSE(loop_->silence_clock_running());
}

TEST_F(Loop, NoSilenceBeforeTheFirstBlock) {
  make(false, testing::no_canceller());
  started(Mic);
  started(Speaker);
  failed(Mic);
  failed(Speaker);
  clock_.advance(2s);
  EXPECT_FALSE(loop_->silence_clock_running());
  EXPECT_FALSE(loop_->tick_due());
  started(Mic);
  auto evs = events();
  ASSERT_EQ(evs.size(), 5u);
  EXPECT_EQ(evs.back().tag(), 2u);
}

TEST_F(Loop, TheSwitchIsReadAtEveryMessage) {
  int builds = 0;
  make(true, testing::passthrough_canceller(&builds));
  started(Mic);
  started(Speaker);
  chunk(Mic, 1);
  chunk(Speaker, 11);
  echo_->store(false);
  chunk(Mic, 2);
  chunk(Speaker, 12);
  EXPECT_EQ(loop_->echo_path().probe(), nullptr);
  echo_->store(true);
  chunk(Mic, 3);
  chunk(Speaker, 13);
  EXPECT_EQ(pairs(events()), (std::vector<Pair>{{1, 11, true}, {2, 12, false}, {3, 13, true}}));
  EXPECT_EQ(builds, 2);
}

TEST_F(Loop, ACancellerThatCannotBeBuiltIsRetriedOnlyAfterOffAndOn) {
  int builds = 0;
  make(true, testing::no_canceller(&builds));
  started(Mic);
  started(Speaker);
  chunk(Mic, 1);
  chunk(Speaker, 11);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(loop_->echo_path().probe(), nullptr);
  echo_->store(false);
  chunk(Mic, 2);
  echo_->store(true);
  chunk(Speaker, 12);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(pairs(events()), (std::vector<Pair>{{1, 11, false}, {2, 12, false}}));
}

// The waiting loop on a thread.
class RunningLoop : public ::testing::Test {
 protected:
  void start() {
    auto [tx, rx] = make_channel<SourceMessage>(SOURCE_CHANNEL_CAPACITY);
    to_loop_ = std::move(tx);
    auto [etx, erx] = make_channel<CaptureEvent>(CAPTURE_EVENT_CAPACITY);
    events_ = std::move(erx);
    ProcessingLoopArgs args{std::move(etx),
                            cancel_.get_token(),
                            16'000,
                            1'920,
                            std::make_shared<std::atomic<bool>>(false),
                            std::move(rx),
                            &clock_,
                            testing::no_canceller()};
    thread_ = std::thread([a = std::move(args)]() mutable { run_processing_loop(std::move(a)); });
  }
  void TearDown() override {
    cancel_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  std::optional<CaptureEvent> next() {
    std::optional<CaptureEvent> e;
    events_.recv_for(e, 5s);
    return e;
  }

  VirtualClock clock_;
  std::stop_source cancel_;
  Sender<SourceMessage> to_loop_;
  Receiver<CaptureEvent> events_;
  std::thread thread_;
};

TEST_F(RunningLoop, CancellingEndsItAndClosesTheEvents) {
  start();
  cancel_.request_stop();
  thread_.join();
  std::optional<CaptureEvent> e;
  EXPECT_EQ(events_.recv_for(e, 5s), RecvStatus::Closed);
}

TEST_F(RunningLoop, EndsWhenBothWorkersAreGone) {
  start();
  to_loop_.send({Mic, SourceMessage::Started{"USB Mic"}});
  to_loop_.close();
  EXPECT_EQ(next()->tag(), 2u);
  thread_.join();
  std::optional<CaptureEvent> e;
  EXPECT_EQ(events_.recv_for(e, 5s), RecvStatus::Closed);
}

TEST_F(RunningLoop, EndsWhenRecordingControlStopsListening) {
  start();
  events_.close();
  to_loop_.send({Mic, SourceMessage::Started{"USB Mic"}});
  thread_.join();
  EXPECT_EQ(to_loop_.send({Mic, SourceMessage::Started{}}), SendStatus::Closed);
}

TEST_F(RunningLoop, TicksFillSilenceInVirtualTime) {
  start();
  to_loop_.send({Mic, SourceMessage::Started{}});
  to_loop_.send({Mic, SourceMessage::Chunk{std::vector<float>(1'920, 0.5f)}});
  to_loop_.send({Mic, SourceMessage::Failed{lane_init_failed(Mic, "gone")}});
  for (size_t tag : {2u, 0u, 3u}) EXPECT_EQ(next()->tag(), tag);
  // The loop now sleeps until its next tick.
  uint64_t silence = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(120ms);
    auto e = next();
    ASSERT_TRUE(e);
    silence += std::get<CaptureEvent::SilenceBlock>(e->value).mic->size();
  }
  EXPECT_EQ(silence, 5u * 1'920u);
}

}  // namespace
}  // namespace velmor::audio
