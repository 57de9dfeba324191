/*
 * Drives BlockPath one block at a time, with no audio device, and checks the frames, hook calls,
 * log events, backup files and summary that come out. Fixture supplies a fake echo engine, a
 * virtual clock and a Recorder whose hooks store what the path sends. Input levels are chosen so
 * that a sample's value tells its source. A block of 1,920 samples is 120 ms at 16 kHz, and the
 * expected counts build on that.
 */
#include "velmor-audio/block_path.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <limits>

#include "temp_dir.hpp"
#include "util/log.hpp"
#include "velmor-audio/pcm.hpp"
#include "wav_reader.hpp"

namespace velmor::audio_plugin {
namespace {

using testing::read_wav;
using testing::TempDir;

// Answers -mic, so its output is told apart from the raw and the cancelled signal.
class FakeEngine : public EchoProcessor {
 public:
  std::vector<float> process(std::span<const float> mic, std::span<const float> ref) override {
    ++processed;
    std::vector<float> out(std::min(mic.size(), ref.size()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = -mic[i];
    return out;
  }
  void reset() override { ++resets; }
  int processed = 0;
  int resets = 0;
};

struct Recorder {
  std::vector<std::pair<std::optional<std::string>, bool>> reopens;
  std::vector<bool> switches;
  std::vector<std::vector<uint8_t>> frames;

  // The hooks capture this, so the Recorder must stay at its address for as long as a path can
  // call them.
  BlockHooks hooks() {
    return {[this](std::optional<std::string> d, bool force) { reopens.emplace_back(d, force); },
            [this](bool on) { switches.push_back(on); },
            [this](std::vector<uint8_t> f) { frames.push_back(std::move(f)); }};
  }
  // A frame holds four bytes per sample position, and the cleaned sample is the first
  // little-endian pair: bytes 0xCD 0x0C give 0x0CCD, or 3277. At least one frame must have
  // arrived.
  int16_t first_cleaned() const {
    const auto& f = frames.back();
    return static_cast<int16_t>(f[0] | (f[1] << 8));
  }
};

// Must outlive the path it makes, which is given pointers to the clock and the recorder. The tests
// declare the Fixture first, so the path is destroyed before it.
struct Fixture {
  Recorder rec;
  FakeEngine* engine = nullptr;
  VirtualClock clock;

  BlockPath make(bool echo_on, bool with_engine, std::optional<BackupWriters> writers = {},
                 std::optional<std::string> device = std::nullopt) {
    BlockPath::Inputs in;
    in.echo_on = echo_on;
    in.device = std::move(device);
    in.writers = std::move(writers);
    if (with_engine) {
      auto e = std::make_unique<FakeEngine>();
      // The path takes ownership below; this pointer is for reading the counters and is valid only
      // while the path keeps the engine.
      engine = e.get();
      in.engine = std::move(e);
    }
    in.hooks = rec.hooks();
    in.clock = &clock;
    return BlockPath(std::move(in));
  }
};

// Raw is 0.2, cancelled 0.05 and the fake engine's answer -0.2, so one sample tells which was
// used.
const std::vector<float> kRaw(1920, 0.2f);
const std::vector<float> kCancelled(1920, 0.05f);
const std::vector<float> kQuietRoom(1920, 0.0f);

// The cleaned signal comes from the external engine if it may run, else from the cancelled signal
// if there is one, else from the raw microphone. In these cases the gate runs only when echo
// control is on, the output is not a headphone and the signal is not raw.
TEST(BlockPath, CleanedSignalAndGateFollowEchoHeadphoneAndEngine) {
  enum Source { Raw, Cancelled, Engine };
  struct Case {
    const char* name;
    bool echo_on;
    bool engine;
    std::optional<CaptureControl> control;
    bool has_cancelled;
    Source source;
    bool gated;
  };
  const auto headphone = CaptureControl::OutputChangedHeadphone;
  const auto unknown = CaptureControl::OutputChangedUnknown;
  const Case cases[] = {
      {"built-in canceller", true, false, {}, true, Cancelled, true},
      {"no cancelled signal", true, false, {}, false, Raw, false},
      {"echo off keeps C", false, false, {}, true, Cancelled, false},
      {"echo off", false, false, {}, false, Raw, false},
      {"external engine", true, true, {}, true, Engine, true},
      {"engine idle with echo off", false, true, {}, false, Raw, false},
      {"headphone: no engine", true, true, headphone, false, Raw, false},
      {"headphone: no gate", true, false, headphone, true, Cancelled, false},
      {"unknown output counts as speakers", true, false, unknown, true, Cancelled, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto path = f.make(c.echo_on, c.engine);
    if (c.control) path.apply_control(*c.control);
    path.on_block(
        kRaw, kQuietRoom,
        c.has_cancelled ? std::optional(std::span<const float>(kCancelled)) : std::nullopt, false);
    const float expected = c.source == Raw ? 0.2f : c.source == Cancelled ? 0.05f : -0.2f;
    EXPECT_EQ(f.rec.first_cleaned(), to_pcm16(expected)) << c.name;
    // The gate counts in blocks of 320 samples: 1920 / 320 = 6. Zero means it was bypassed, not
    // that it ran and muted nothing.
    EXPECT_EQ(path.gate().blocks(), c.gated ? 6u : 0u) << c.name;
    if (f.engine) {
      EXPECT_EQ(f.engine->processed, c.source == Engine ? 1 : 0) << c.name;
    }
  }
}

// Each message yields one switch call. It is true only when echo control is on, the last known
// output is not a headphone and no external engine is in use. WidenRoom brings no news about the
// output, so it repeats the last choice: after a headphone, that is false again.
TEST(BlockPath, ControlMessagesSwitchTheBuiltInCancellerAndResetTheEngine) {
  using M = CaptureControl;
  struct Case {
    const char* name;
    bool echo_on;
    bool engine;
    std::vector<M> messages;
    std::vector<bool> switches;
  };
  const Case cases[] = {
      {"speakers, then a headphone, then speakers",
       true,
       false,
       {M::OutputChangedNotHeadphone, M::OutputChangedHeadphone, M::OutputChangedUnknown},
       {true, false, true}},
      {"echo off never switches it on",
       false,
       false,
       {M::OutputChangedNotHeadphone, M::WidenRoom},
       {false, false}},
      {"widening keeps the headphone's choice",
       true,
       false,
       {M::WidenRoom, M::OutputChangedHeadphone, M::WidenRoom},
       {true, false, false}},
      {"an external engine keeps the built-in one off",
       true,
       true,
       {M::OutputChangedNotHeadphone, M::WidenRoom},
       {false, false}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto path = f.make(c.echo_on, c.engine);
    for (auto m : c.messages) path.apply_control(m);
    EXPECT_EQ(f.rec.switches, c.switches) << c.name;
    if (f.engine) {
      EXPECT_EQ(f.engine->resets, static_cast<int>(c.messages.size())) << c.name;
    }
  }
}

TEST(BlockPath, ControlMessagesAreLogged) {
  log::Capture logs;
  Fixture f;
  auto path = f.make(true, false);
  path.apply_control(CaptureControl::OutputChangedHeadphone);
  path.apply_control(CaptureControl::OutputChangedUnknown);
  path.apply_control(CaptureControl::WidenRoom);
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "new default output; reopening the system audio");
  EXPECT_EQ(events[0].field("headphone"), "Some(true)");
  EXPECT_EQ(events[0].field("echo_control"), "false");
  // None stands for an unknown output, which still leaves echo control on.
  EXPECT_EQ(events[1].field("headphone"), "None");
  EXPECT_EQ(events[1].field("echo_control"), "true");
  EXPECT_EQ(events[2].message, "reopening the system audio");
  EXPECT_TRUE(events[2].fields.empty());
}

TEST(BlockPath, ALaneThatReopensResetsTheEngine) {
  Fixture f;
  auto path = f.make(true, true);
  path.on_lane_reopened();
  path.on_lane_reopened();
  EXPECT_EQ(f.engine->resets, 2);
}

// Three seconds at 16 kHz are 48,000 samples, or 25 blocks of 1,920. With signal in block 0, the
// 25th silent block has index 25, and the silence after it brings no second report. In the
// recovery case, signal in block 26 rearms the watch and blocks 27 to 51 are silent, hence 51.
TEST(MicSilence, ReportsOnceAfterThreeSecondsOfSilenceFollowingSignal) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, int>> blocks;  // peak, how many 1,920-sample blocks
    std::vector<int> reports;                   // indices of the reporting blocks
  };
  const Case cases[] = {
      {"25 silent blocks after signal", {{0.1f, 1}, {0.0f, 30}}, {25}},
      {"exactly 1e-5 is silent", {{0.1f, 1}, {1e-5f, 25}}, {25}},
      {"1.1e-5 is signal", {{0.1f, 1}, {1.1e-5f, 30}}, {}},
      {"silent from the start", {{0.0f, 40}}, {}},
      {"signal restarts the count", {{0.1f, 1}, {0.0f, 24}, {0.1f, 1}, {0.0f, 24}}, {}},
      {"a stuck microphone that recovers can report again",
       {{0.1f, 1}, {0.0f, 25}, {0.1f, 1}, {0.0f, 25}},
       {25, 51}},
  };
  for (const auto& c : cases) {
    MicSilenceWatch watch;
    std::vector<int> reports;
    int index = 0;
    for (auto [peak, count] : c.blocks) {
      std::vector<float> block(1920, 0.0f);
      // A single negative sample carries the peak, so the watch must scan the block and use
      // magnitudes.
      block[7] = -peak;
      for (int i = 0; i < count; ++i, ++index) {
        if (watch.feed(block)) reports.push_back(index);
      }
    }
    EXPECT_EQ(reports, c.reports) << c.name;
  }
}

// NaN must not hide the samples after it, so it comes first here. A block of NaN alone, like an
// empty one, has peak 0.
TEST(MicSilence, NaNIsIgnoredInThePeak) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(peak_magnitude(std::vector<float>{nan, -0.5f, 0.25f}), 0.5f);
  EXPECT_EQ(peak_magnitude(std::vector<float>{nan}), 0.0f);
  EXPECT_EQ(peak_magnitude({}), 0.0f);
}

TEST(BlockPath, AStuckMicrophoneIsReopenedAndFlaggedUntilSignalReturns) {
  log::Capture logs;
  Fixture f;
  auto path = f.make(true, false, {}, "USB Mic");
  const std::vector<float> silent(1920, 0.0f);
  path.on_block(kRaw, kQuietRoom, std::nullopt, false);
  // Neither a failed microphone lane nor filler blocks count toward it.
  for (int i = 0; i < 30; ++i) path.on_block(silent, kQuietRoom, std::nullopt, true);
  for (int i = 0; i < 30; ++i) path.on_silence_block(silent, silent);
  EXPECT_FALSE(path.mic_stuck());
  // These 24 blocks are 2.88 s, one block short of the limit, and the next call completes the 3 s.
  // No reopening yet also shows that the 60 blocks above added nothing.
  for (int i = 0; i < 24; ++i) path.on_block(silent, kQuietRoom, std::nullopt, false);
  EXPECT_TRUE(f.rec.reopens.empty());
  path.on_block(silent, kQuietRoom, std::nullopt, false);
  EXPECT_TRUE(path.mic_stuck());
  ASSERT_EQ(f.rec.reopens.size(), 1u);
  EXPECT_EQ(f.rec.reopens[0], std::make_pair(std::optional<std::string>("USB Mic"), true));
  auto e = logs.find("mic_stuck_at_digital_silence_reopening");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, log::Level::Warn);
  EXPECT_EQ(e->field("device"), "Some(\"USB Mic\")");
  path.on_block(kRaw, kQuietRoom, std::nullopt, false);
  EXPECT_FALSE(path.mic_stuck());
}

// -50 dBFS is an amplitude of 10^(-50/20), about 0.0031623, so 0.00316 falls just short. An empty
// or NaN room does not count as sound, and the time stays 0 if none was heard.
TEST(BlockPath, TheRoomClockMovesOnlyWhenTheRoomIsAboveMinus50Dbfs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> room;
    bool heard;
  };
  const Case cases[] = {
      {std::vector<float>(1920, 0.01f), true},      // -40 dBFS
      {std::vector<float>(1920, 0.001f), false},    // -60 dBFS
      {std::vector<float>(1920, 0.00316f), false},  // just under -50 dBFS
      {std::vector<float>{}, false},
      {std::vector<float>(1920, nan), false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.clock.set_system_time(SystemTime(std::chrono::milliseconds(1'700'000'000'123)));
    auto path = f.make(false, false);
    path.on_block(kRaw, c.room, std::nullopt, false);
    EXPECT_EQ(path.last_room_sound_ms(), c.heard ? 1'700'000'000'123u : 0u) << c.room.size();
  }
}

TEST(BlockPath, FramesAndBackupsCarryTheCommonLength) {
  TempDir tmp;
  auto writers = open_backup_writers(tmp.path(), true);
  ASSERT_TRUE(writers);
  Fixture f;
  auto path = f.make(false, false, std::move(*writers));
  // The common length is the shorter of cleaned and room: min(1920, 1500) = 1500. A shorter raw
  // lane does not reduce it; mic_raw.wav just ends at its own 1000 samples.
  const std::vector<float> raw(1000, 0.1f), cancelled(1920, 0.2f), room(1500, 0.3f);
  path.on_block(raw, room, std::span<const float>(cancelled), false);
  EXPECT_EQ(f.rec.frames.back().size(), 1500u * 4);
  const auto summary = path.finish(tmp.path(), std::nullopt);
  EXPECT_DOUBLE_EQ(summary.seconds, 1500.0 / 16000.0);
  EXPECT_EQ(read_wav(tmp.path() / "mic_raw.wav")->samples.size(), 1000u);
  EXPECT_EQ(read_wav(tmp.path() / "mic.wav")->samples, std::vector<int16_t>(1500, to_pcm16(0.2f)));
  EXPECT_EQ(read_wav(tmp.path() / "room.wav")->samples, std::vector<int16_t>(1500, to_pcm16(0.3f)));
}

TEST(BlockPath, StoppedBeforeAnyBlockLeavesEmptyValidBackups) {
  TempDir tmp;
  auto writers = open_backup_writers(tmp.path(), false);
  ASSERT_TRUE(writers);
  Fixture f;
  auto path = f.make(true, false, std::move(*writers));
  const auto summary = path.finish(tmp.path(), std::nullopt);
  EXPECT_EQ(summary.seconds, 0.0);
  EXPECT_EQ(summary.gate_blocks, 0u);
  EXPECT_EQ(summary.gate_muted, 0u);
  EXPECT_EQ(summary.backup_dir, tmp.path());
  EXPECT_FALSE(summary.last_error);
  EXPECT_EQ(gated_share(summary), 0.0);
  for (const char* name : {"mic.wav", "room.wav"}) {
    auto w = read_wav(tmp.path() / name);
    ASSERT_TRUE(w) << name;
    EXPECT_TRUE(w->samples.empty());
  }
}

// Makes every file write past `bytes` fail (EFBIG) while alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    // Only the soft limit drops. The hard one stays, so the destructor can raise the soft limit
    // again without privileges.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(BlockPath, AFailedBackupWriteStopsTheBackupsButNotTheRecording) {
  TempDir tmp;
  auto writers = open_backup_writers(tmp.path(), false);
  ASSERT_TRUE(writers);
  log::Capture logs;
  Fixture f;
  auto path = f.make(false, false, std::move(*writers));
  const std::vector<float> block(1920, 0.1f);
  {
    // Room for two blocks of 16-bit samples after the header, not three.
    FileSizeLimit limit(44 + 2 * 1920 * 2 + 100);
    // Each block adds 3,840 bytes to a file and the limit is 44 + 7,680 + 100 = 7,824 bytes, so
    // the third microphone write fails. The fourth block runs with the backups already gone, which
    // is why the warning is logged once.
    for (int i = 0; i < 4; ++i) path.on_block(block, block, std::nullopt, false);
  }
  EXPECT_FALSE(path.has_backups());
  EXPECT_EQ(logs.count("backup write failed; continuing without backup"), 1u);
  EXPECT_FALSE(logs.find("backup write failed; continuing without backup")->field("error").empty());
  EXPECT_EQ(f.rec.frames.size(), 4u) << "frames go on";
  EXPECT_EQ(path.total_samples(), 4u * 1920);
  // The failing block's room write never happened; the files still open.
  auto mic = read_wav(tmp.path() / "mic.wav");
  auto room = read_wav(tmp.path() / "room.wav");
  ASSERT_TRUE(mic);
  ASSERT_TRUE(room);
  // room.wav holds exactly the two blocks written before the failure, while mic.wav may also hold
  // part of the third, so only an upper bound fits it.
  EXPECT_EQ(room->samples.size(), 2u * 1920);
  EXPECT_LT(mic->samples.size(), 3u * 1920);
}

}  // namespace
}  // namespace velmor::audio_plugin
