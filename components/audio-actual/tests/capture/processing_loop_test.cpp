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
  void failed(CaptureChannel lane, bool restarting = false) {
    ASSERT_TRUE(
        loop_->handle({lane, SourceMessage::Failed{lane_init_failed(lane, "gone"), restarting}}));
  }
  void chunk(CaptureChannel lane, float value, size_t n = 1'920) {
    ASSERT_TRUE(
        loop_->handle({lane, SourceMessage::Chunk{std::vector<float>(n, value), std::nullopt}}));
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

// A lane that is up waits for the other while that one is still starting,
// so the first block already pairs them.
TEST_F(Loop, AMicWaitsForTheStartingSpeaker) {
  make(true, testing::passthrough_canceller());
  started(Mic, "USB Mic");
  chunk(Mic, 1);
  chunk(Mic, 2);
  chunk(Speaker, 9);  // the speaker has not started: discarded
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  const auto& reopened = std::get<CaptureEvent::ChannelReopened>(evs[0].value);
  EXPECT_EQ(reopened.channel, Mic);
  EXPECT_EQ(reopened.device, "USB Mic");
  started(Speaker);
  chunk(Speaker, 11);
  chunk(Speaker, 12);
  evs = events();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].tag(), 2u);
  EXPECT_EQ(pairs(evs), (std::vector<Pair>{{1, 11, true}, {2, 12, true}}));
}

TEST_F(Loop, AMicWhoseSpeakerFailedGoesOutAtOnceWithAZeroRoom) {
  make(true, testing::passthrough_canceller());
  started(Mic, "USB Mic");
  chunk(Mic, 1);
  failed(Speaker);
  chunk(Mic, 2);
  chunk(Speaker, 9);  // the speaker is down: discarded
  auto evs = events();
  ASSERT_EQ(evs.size(), 4u);
  const auto& second = std::get<CaptureEvent::Block>(evs[3].value);
  EXPECT_TRUE(
      std::all_of(second.room->begin(), second.room->end(), [](float v) { return v == 0; }));
  EXPECT_EQ(pairs(evs), (std::vector<Pair>{{1, 0, false}, {2, 0, false}}));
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
  failed(Speaker);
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

// Lanes paired by capture time. Every sample carries its capture time as its
// value (samples since a common start, plus one), so a block pairs the lanes
// correctly exactly when its microphone and room samples are equal wherever
// both lanes have sound; a zero is silence.
class TimedLoop : public Loop {
 protected:
  // `n` samples of `lane` captured from sample `from` of the common time on.
  // Its capture time may be told `late` samples late.
  void timed(CaptureChannel lane, int64_t from, size_t n = 1'920, int64_t late = 0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(from + static_cast<int64_t>(i) + 1);
    const Instant at = base_ + std::chrono::nanoseconds((from + late) * 1'000'000'000 / 16'000);
    ASSERT_TRUE(loop_->handle({lane, SourceMessage::Chunk{std::move(v), at}}));
  }
  // Both lanes up and three blocks of them in step; answers the capture
  // time that follows.
  int64_t three_blocks_in_step() {
    make(false, testing::no_canceller());
    started(Mic);
    started(Speaker);
    for (int64_t at = 0; at < 3 * 1'920; at += 1'920) {
      timed(Mic, at);
      timed(Speaker, at);
    }
    return 3 * 1'920;
  }
  // Both lanes' samples of every block sent so far, one after the other.
  void collect() {
    for (const auto& e : events()) {
      if (e.tag() != 0) continue;
      const auto& b = std::get<CaptureEvent::Block>(e.value);
      mic_.insert(mic_.end(), b.mic->begin(), b.mic->end());
      room_.insert(room_.end(), b.room->begin(), b.room->end());
    }
  }
  // Positions where both lanes sound but carry different capture times.
  size_t mismatches() const {
    size_t bad = 0;
    for (size_t i = 0; i < mic_.size(); ++i)
      bad += mic_[i] != 0 && room_[i] != 0 && mic_[i] != room_[i];
    return bad;
  }
  static size_t zeros(const std::vector<float>& v, size_t from, size_t to) {
    return static_cast<size_t>(std::count(v.begin() + static_cast<ptrdiff_t>(from),
                                          v.begin() + static_cast<ptrdiff_t>(to), 0.0f));
  }

  Instant base_ = Instant(std::chrono::seconds(1'000));
  std::vector<float> mic_, room_;
};

struct StartCase {
  const char* name;
  int64_t speaker_from;  // capture time of the speaker's first sample; the mic's is 0
  int mic_chunks_first;  // microphone chunks delivered before the speaker's first
};

class TimedStart : public TimedLoop, public ::testing::WithParamInterface<StartCase> {};

// However the two lanes' first samples lie in time, and however long one of
// them takes to start, the blocks pair samples of the same capture time.
TEST_P(TimedStart, TheFirstBlocksPairTheLanesByCaptureTime) {
  const StartCase c = GetParam();
  make(false, testing::no_canceller());
  started(Mic);
  int64_t mic_at = 0;
  for (int i = 0; i < c.mic_chunks_first; ++i, mic_at += 1'920) timed(Mic, mic_at);
  started(Speaker);
  int64_t speaker_at = c.speaker_from;
  for (int i = 0; i < 8; ++i, mic_at += 1'920, speaker_at += 1'920) {
    timed(Speaker, speaker_at);
    timed(Mic, mic_at);
  }
  collect();
  ASSERT_GE(mic_.size(), 6u * 1'920u);
  EXPECT_EQ(mismatches(), 0u);
  // The lanes overlap wherever both have sound: their offset is exact.
  const auto overlap = std::find_if(room_.begin(), room_.end(), [](float v) { return v != 0; });
  ASSERT_NE(overlap, room_.end());
  const size_t i = static_cast<size_t>(overlap - room_.begin());
  if (mic_[i] != 0) {
    EXPECT_EQ(mic_[i], room_[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, TimedStart,
                         ::testing::Values(StartCase{"SpeakerThirtyMillisecondsLater", 480, 1},
                                           StartCase{"SpeakerEarlier", -700, 1},
                                           StartCase{"SpeakerInTheSameChunk", 1'000, 0},
                                           StartCase{"SpeakerStartsAfterTheMicWentOnAlone", 10'000,
                                                     7}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
  const char* name;
  CaptureChannel lane;  // restarted
  bool requested;       // a requested restart; otherwise a failure
  int64_t gap;          // samples the lane really missed
};

class TimedRestart : public TimedLoop, public ::testing::WithParamInterface<RestartCase> {};

// A lane that restarts rejoins the other's time line where its capture time
// says: the samples it missed become silence of exactly that length.
TEST_P(TimedRestart, ARestartedLaneRejoinsAtItsCaptureTime) {
  const RestartCase c = GetParam();
  const CaptureChannel other = c.lane == Mic ? Speaker : Mic;
  const int64_t at = three_blocks_in_step();
  failed(c.lane, c.requested);
  int64_t other_at = at;
  timed(other, other_at);
  other_at += 1'920;
  started(c.lane);
  int64_t lane_at = at + c.gap;
  for (int i = 0; i < 6; ++i, lane_at += 1'920, other_at += 1'920) {
    timed(c.lane, lane_at);
    timed(other, other_at);
  }
  collect();
  ASSERT_GE(mic_.size(), 8u * 1'920u);
  EXPECT_EQ(mismatches(), 0u);
  const auto& restarted = c.lane == Mic ? mic_ : room_;
  const auto& steady = c.lane == Mic ? room_ : mic_;
  EXPECT_EQ(zeros(steady, 0, steady.size()), 0u) << "the other lane loses nothing";
  // The rejoined lane's silence is its gap, and for a failure that let the
  // other lane go on alone, the samples of the blocks already sent.
  const size_t silent = zeros(restarted, 0, restarted.size());
  if (c.requested) {
    EXPECT_EQ(silent, static_cast<size_t>(c.gap));
  } else {
    EXPECT_GE(silent, static_cast<size_t>(c.gap));
  }
}

INSTANTIATE_TEST_SUITE_P(Restarts, TimedRestart,
                         ::testing::Values(RestartCase{"SpeakerRequested", Speaker, true, 803},
                                           RestartCase{"MicRequested", Mic, true, 1'100},
                                           RestartCase{"SpeakerFailed", Speaker, false, 2'500},
                                           RestartCase{"MicFailedBriefly", Mic, false, 37}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lane restarting on request goes on delivering from its old source until
// the new one starts; the new run overlaps it and takes over at its own time,
// without silence in between.
TEST_F(TimedLoop, ARequestedRestartHandsOverWithoutAHole) {
  int64_t at = three_blocks_in_step();
  failed(Speaker, true);
  timed(Speaker, at);  // still the old source
  timed(Mic, at);
  at += 1'920;
  started(Speaker);
  int64_t speaker_at = at - 700;  // the new source began before the old one stopped
  for (int i = 0; i < 4; ++i, at += 1'920, speaker_at += 1'920) {
    timed(Speaker, speaker_at);
    timed(Mic, at);
  }
  collect();
  ASSERT_GE(mic_.size(), 7u * 1'920u);
  EXPECT_EQ(mismatches(), 0u);
  EXPECT_EQ(zeros(room_, 0, room_.size()), 0u);
}

// A stream that joins a device can change how far ahead the device hands
// out its samples, for every stream of it at once: from then on both lanes'
// times say later by as much, but the other lane's estimate follows only
// some way behind. A new run therefore waits for the other lane's next chunk
// and is placed by times from after its own start: in step from its first
// block, whichever lane restarts and however many of its chunks come first.
struct JoinCase {
  const char* name;
  CaptureChannel lane;  // restarted
  int first_chunks;     // of the new run before the other lane's next one
};

class NewRunAfterAShift : public TimedLoop, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(NewRunAfterAShift, IsPlacedByTheOtherLanesLaterTimes) {
  const JoinCase c = GetParam();
  const CaptureChannel other = c.lane == Mic ? Speaker : Mic;
  constexpr int64_t kShift = 160;  // 10 ms
  int64_t at = three_blocks_in_step();
  failed(c.lane, true);
  timed(c.lane, at);  // the old source still delivers
  timed(other, at);   // the other lane's times from before the shift
  started(c.lane);
  int64_t lane_at = at + 1'920, other_at = at + 1'920;
  for (int i = 0; i < c.first_chunks; ++i, lane_at += 1'920) timed(c.lane, lane_at, 1'920, kShift);
  for (int i = 0; i < 6; ++i, lane_at += 1'920, other_at += 1'920) {
    timed(other, other_at, 1'920, kShift);
    timed(c.lane, lane_at, 1'920, kShift);
  }
  collect();
  ASSERT_GE(mic_.size(), 8u * 1'920u);
  EXPECT_EQ(mismatches(), 0u);
  EXPECT_EQ(zeros(c.lane == Mic ? mic_ : room_, 0, mic_.size()), 0u) << "a hole at the handover";
}

INSTANTIATE_TEST_SUITE_P(Joins, NewRunAfterAShift,
                         ::testing::Values(JoinCase{"Speaker", Speaker, 1},
                                           JoinCase{"SpeakerTwoChunksAtOnce", Speaker, 2},
                                           JoinCase{"Mic", Mic, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run whose capture time jumps (the device skipped a stretch) goes on at
// its new time; a small wander of the time estimate moves nothing.
TEST_F(TimedLoop, AJumpInCaptureTimeIsSilenceAndAWanderIsNot) {
  const int64_t at = three_blocks_in_step();
  timed(Mic, at + 2'000);   // skipped 2,000 samples
  timed(Speaker, at + 20);  // wandered by 20: its samples stay contiguous
  timed(Speaker, at + 1'920);
  timed(Speaker, at + 3'840);
  timed(Mic, at + 3'920);
  collect();
  ASSERT_EQ(mic_.size(), 6u * 1'920u);
  EXPECT_EQ(zeros(mic_, 0, mic_.size()), 2'000u);
  EXPECT_EQ(zeros(room_, 0, room_.size()), 0u);
}

// A device that hands a stretch over again: a chunk whose capture time lies
// wholly before the blocks already sent is late as a whole, and the run goes
// on from there, paired by capture time again once it reaches the present.
TEST_F(TimedLoop, AChunkWhollyBeforeTheBlocksSentIsDropped) {
  const int64_t at = three_blocks_in_step();
  timed(Speaker, at - 4'000);  // a jump back of more than a chunk
  timed(Mic, at);
  for (int64_t from = at - 4'000 + 1'920, mic = at + 1'920; from < at + 4 * 1'920;
       from += 1'920, mic += 1'920) {
    timed(Speaker, from);
    if (from >= at) timed(Mic, mic);
  }
  collect();
  ASSERT_GE(mic_.size(), 5u * 1'920u);
  EXPECT_EQ(mismatches(), 0u);
}

// A new run's first capture times come from its source's first deliveries
// and can be late or early by milliseconds. Where its later times agree on
// another place for two chunks running, a young run moves there and the
// lanes pair exactly from then on. Within a millisecond nothing moves, and a
// run past its first four seconds keeps its place whatever its times say
// short of a jump.
struct SettleCase {
  const char* name;
  int64_t off;        // how far the restarted speaker's first time is off
  int64_t run_first;  // samples its new run delivers in step before that
  bool exact_after;   // the lanes pair exactly once the run has settled
};

class SettlingRun : public TimedLoop, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettlingRun, AYoungRunMovesWhereItsLaterCaptureTimesAgree) {
  const SettleCase c = GetParam();
  int64_t at = three_blocks_in_step();
  failed(Speaker, true);
  started(Speaker);
  for (const int64_t end = at + c.run_first; at < end; at += 1'920) {
    timed(Speaker, at);
    timed(Mic, at);
  }
  // From here on an old run's time estimate stays off (it wandered); a young
  // run's later times are right.
  const int64_t later_off = c.run_first ? c.off : 0;
  timed(Speaker, at, 1'920, c.off);
  timed(Mic, at);
  at += 1'920;
  for (int i = 0; i < 6; ++i, at += 1'920) {
    timed(Speaker, at, 1'920, later_off);
    timed(Mic, at);
  }
  collect();
  ASSERT_GE(mic_.size(), 8u * 1'920u);
  size_t wrong = 0;
  for (size_t i = mic_.size() - 3 * 1'920; i < mic_.size(); ++i) {
    wrong += mic_[i] != 0 && room_[i] != 0 && mic_[i] != room_[i];
  }
  EXPECT_EQ(wrong == 0, c.exact_after) << wrong << " samples paired wrongly";
}

INSTANTIATE_TEST_SUITE_P(Runs, SettlingRun,
                         ::testing::Values(SettleCase{"FirstTimeLate", 216, 0, true},
                                           SettleCase{"FirstTimeEarly", -40, 0, true},
                                           SettleCase{"WithinAMillisecond", 15, 0, false},
                                           SettleCase{"AnOldRunsWander", 216, 40 * 1'920, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The waiting loop on a thread.
class RunningLoop : public ::testing::Test {
 protected:
  void start() {
    auto [tx, rx] = make_channel<SourceMessage>(kSourceChannelCapacity);
    to_loop_ = std::move(tx);
    auto [etx, erx] = make_channel<CaptureEvent>(kCaptureEventCapacity);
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
  to_loop_.send({Speaker, SourceMessage::Failed{lane_init_failed(Speaker, "gone"), false}});
  to_loop_.send({Mic, SourceMessage::Started{}});
  to_loop_.send({Mic, SourceMessage::Chunk{std::vector<float>(1'920, 0.5f), std::nullopt}});
  to_loop_.send({Mic, SourceMessage::Failed{lane_init_failed(Mic, "gone"), false}});
  for (size_t tag : {3u, 2u, 0u, 3u}) EXPECT_EQ(next()->tag(), tag);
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
