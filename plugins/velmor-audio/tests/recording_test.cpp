#include "velmor-audio/recording.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.hpp"
#include "recording_fakes.hpp"
#include "temp_dir.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/testing/process_threads.hpp"
#include "velmor-audio/pcm.hpp"
#include "wav_reader.hpp"

namespace velmor::audio_plugin {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakeApp;
using testing::FakePlatform;
using testing::read_wav;
using testing::TempDir;
using velmor::test_support::process_threads;

struct Frames {
  std::shared_ptr<std::atomic<size_t>> count = std::make_shared<std::atomic<size_t>>(0);
  FrameSink sink() {
    return [c = count](std::vector<uint8_t> frame) {
      if (frame.size() == 1920 * 4) ++*c;
    };
  }
};

// The folders inside `recordings`, sorted.
std::vector<fs::path> folders(const fs::path& recordings) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(recordings)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RecordingStart, StartsPublishesAndEndsWithEveryQueuedBlockBackedUp) {
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  host.settings.keep_raw_mic = true;
  FakePlatform fake;
  fake.stream->blocks = 5;
  Frames frames;
  // The loop is held inside its first frame until the stop has begun (the
  // stop ends the device monitor after setting the stop flag), so the other
  // four blocks are still queued when it sees the stop.
  FrameSink held = [count = frames.count, sink = frames.sink(),
                    devices = fake.devices](std::vector<uint8_t> frame) {
    if (count->load() == 0) (void)eventually([&] { return devices->watch_ended.load(); });
    sink(std::move(frame));
  };

  auto answer = host.start(fake.platform(), held, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->sample_rate, 16000u);
  EXPECT_EQ(answer->channels, 2);
  EXPECT_EQ(answer->mic_name, "Fake Default Mic");
  ASSERT_TRUE(host.slot);
  EXPECT_FALSE(host.slot->stopped());

  // Every block is in the event channel before the stop.
  ASSERT_TRUE(fake.stream->wait_for([&] { return fake.stream->sent; }));
  EXPECT_EQ(fake.stream->read([&] { return fake.stream->device; }), std::nullopt);
  auto recording = host.take();
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->mic_name(), "Fake Default Mic");
  const auto summary = recording->stop();
  EXPECT_TRUE(recording->stopped());

  const auto made = folders(tmp.path() / "recordings");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(summary.backup_dir, made[0]);
  EXPECT_DOUBLE_EQ(summary.seconds, 5 * 0.12);
  EXPECT_FALSE(summary.last_error);
  EXPECT_EQ(frames.count->load(), 5u);
  for (const char* name : {"mic_raw.wav", "mic.wav", "room.wav"}) {
    auto wav = read_wav(made[0] / name);
    ASSERT_TRUE(wav) << name;
    EXPECT_EQ(wav->samples.size(), 5u * 1920) << name;
  }
  EXPECT_EQ(read_wav(made[0] / "mic.wav")->samples[100], to_pcm16(0.2f));
  EXPECT_FALSE(recording->widen_room());
  EXPECT_TRUE(fake.stream->wait_for([&] { return fake.stream->ended; }));
}

TEST(RecordingStop, BeforeAnyBlockAndAgainAfterwards) {
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  FakePlatform fake;
  ASSERT_TRUE(host.start(fake.platform(), Frames().sink(), std::nullopt, std::nullopt));
  auto recording = host.take();

  const auto first = recording->stop();
  EXPECT_EQ(first.seconds, 0.0);
  EXPECT_EQ(gated_share(first), 0.0);
  ASSERT_TRUE(first.backup_dir);
  EXPECT_EQ(first.backup_dir->parent_path(), tmp.path() / "recordings");
  EXPECT_FALSE(first.last_error);
  for (const char* name : {"mic.wav", "room.wav"}) {
    auto wav = read_wav(*first.backup_dir / name);
    ASSERT_TRUE(wav) << name;
    EXPECT_TRUE(wav->samples.empty()) << name;
  }
  EXPECT_FALSE(fs::exists(*first.backup_dir / "mic_raw.wav"));
  EXPECT_TRUE(recording->stopped());

  const auto second = recording->stop();
  EXPECT_FALSE(second.backup_dir);
  EXPECT_EQ(second.seconds, 0.0);
  recording.reset();
}

TEST(RecordingStart, ASecondStartInTheSameSecondEndsTheFirstAndKeepsItsFiles) {
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  VirtualClock clock;  // both starts fall in one second
  FakePlatform first;
  first.clock = &clock;
  first.stream->blocks = 3;
  ASSERT_TRUE(host.start(first.platform(), Frames().sink(), std::nullopt, std::nullopt));
  ASSERT_TRUE(first.stream->wait_for([&] { return first.stream->sent; }));

  FakePlatform second;
  second.clock = &clock;
  second.stream->blocks = 1;
  ASSERT_TRUE(host.start(second.platform(), Frames().sink(), std::nullopt, std::nullopt));
  EXPECT_TRUE(first.stream->wait_for([&] { return first.stream->ended; }));
  ASSERT_TRUE(second.stream->wait_for([&] { return second.stream->sent; }));
  const auto summary = end_recording(host.take());

  const auto made = folders(tmp.path() / "recordings");
  ASSERT_EQ(made.size(), 2u);
  const std::string base = made[0].filename().string();
  EXPECT_EQ(made[1].filename().string(), base + "-2");
  EXPECT_EQ(summary.backup_dir, made[1]);
  EXPECT_EQ(read_wav(made[0] / "mic.wav")->samples.size(), 3u * 1920);
  EXPECT_EQ(read_wav(made[1] / "mic.wav")->samples.size(), 1u * 1920);
}

TEST(RecordingStart, AFolderThatCannotBeCreatedFailsTheStartAndLeavesNothingRunning) {
  TempDir tmp;
  std::ofstream(tmp.path() / "recordings") << "a file where the folder should be";
  FakeApp host;
  host.data_dir = tmp.path();
  FakePlatform fake;

  auto answer = host.start(fake.platform(), Frames().sink(), std::nullopt, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text.rfind("creating " + (tmp.path() / "recordings").string(), 0), 0u)
      << answer.error().text;
  EXPECT_FALSE(host.slot);
  EXPECT_TRUE(fake.stream->wait_for([&] { return fake.stream->ended; }));
}

TEST(RecordingStart, WithoutADataFolderItRecordsWithoutBackups) {
  FakeApp host;
  FakePlatform fake;
  fake.stream->blocks = 2;
  ASSERT_TRUE(host.start(fake.platform(), Frames().sink(), "Desk Mic", std::nullopt));
  ASSERT_TRUE(fake.stream->wait_for([&] { return fake.stream->sent; }));
  EXPECT_EQ(fake.stream->read([&] { return fake.stream->device; }), "Desk Mic");
  EXPECT_EQ(host.slot->mic_name(), "Desk Mic");
  const auto summary = end_recording(host.take());
  EXPECT_FALSE(summary.backup_dir);
  EXPECT_DOUBLE_EQ(summary.seconds, 0.24);
}

TEST(RecordingStart, EchoEngineFromEnvironmentSettingAndEchoControl) {
  struct Case {
    const char* name;
    std::optional<std::string> env_engine;
    std::string setting;
    std::optional<bool> echo_control;
    bool builtin;
    int loads;
    float cleaned;  // the first cleaned sample of a 0.2 microphone
  };
  const Case cases[] = {
      {"setting names the external engine", std::nullopt, "orvanti14", std::nullopt, false, 1,
       0.1f},
      {"an empty variable still wins: built-in", "", "orvanti14", std::nullopt, true, 0, 0.2f},
      {"echo control off loads nothing", "orvt14", "dtln", false, false, 0, 0.2f},
      {"an unknown name is the built-in one", std::nullopt, "bogus", true, true, 0, 0.2f},
  };
  for (const auto& c : cases) {
    FakeApp host;
    FakePlatform fake;
    fake.stream->blocks = 1;
    if (c.env_engine) fake.env["VELMOR_AEC_ENGINE"] = *c.env_engine;
    host.settings.aec_engine = c.setting;
    auto frames = std::make_shared<std::vector<uint8_t>>();
    auto mutex = std::make_shared<std::mutex>();
    FrameSink sink = [frames, mutex](std::vector<uint8_t> f) {
      std::lock_guard lock(*mutex);
      *frames = std::move(f);
    };
    ASSERT_TRUE(host.start(fake.platform(), sink, std::nullopt, c.echo_control)) << c.name;
    ASSERT_TRUE(fake.stream->wait_for([&] { return fake.stream->sent; }));
    EXPECT_EQ(fake.stream->read([&] { return fake.stream->echo_at_start; }), c.builtin) << c.name;
    EXPECT_EQ(*fake.orvanti_loads, c.loads) << c.name;
    (void)end_recording(host.take());
    std::lock_guard lock(*mutex);
    ASSERT_FALSE(frames->empty()) << c.name;
    const auto sample = static_cast<int16_t>((*frames)[4000] | ((*frames)[4001] << 8));
    EXPECT_EQ(sample, to_pcm16(c.cleaned)) << c.name;
  }
}

TEST(RecordingDevices, AHeadphoneTurnsTheBuiltInCancellerOffAndWideningReopensTheRoom) {
  log::Capture logs;
  FakeApp host;
  FakePlatform fake;
  ASSERT_TRUE(host.start(fake.platform(), Frames().sink(), std::nullopt, std::nullopt));
  auto stream = fake.stream;
  ASSERT_TRUE(stream->wait_for([&] { return stream->sent; }));
  EXPECT_TRUE(stream->echo_flag->load());

  fake.devices->announce(audio::DeviceEvent::default_output_changed(true));
  ASSERT_TRUE(stream->wait_for([&] { return stream->speaker_requests.size() == 1; }));
  EXPECT_FALSE(stream->echo_flag->load());
  EXPECT_EQ(stream->read([&] { return stream->speaker_requests[0]; }),
            (audio::LaneRequest{std::nullopt, true}));

  EXPECT_TRUE(host.slot->widen_room());
  ASSERT_TRUE(stream->wait_for([&] { return stream->speaker_requests.size() == 2; }));
  EXPECT_FALSE(stream->echo_flag->load()) << "the headphone still rules";
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 1u);

  auto recording = host.take();
  (void)recording->stop();
  EXPECT_FALSE(recording->widen_room());
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 1u);
}

TEST(RecordingDevices, WideningReachesOnlyItsOwnRecordingWhicheverStopsFirst) {
  log::Capture logs;
  FakeApp host;
  FakePlatform first;
  ASSERT_TRUE(host.start(first.platform(), Frames().sink(), std::nullopt, std::nullopt));
  ASSERT_TRUE(first.stream->wait_for([&] { return first.stream->sent; }));
  // Taken out of the slot, as the note-end watchdog does before a late stop.
  auto older = host.take();
  FakePlatform second;
  ASSERT_TRUE(host.start(second.platform(), Frames().sink(), std::nullopt, std::nullopt));
  ASSERT_TRUE(second.stream->wait_for([&] { return second.stream->sent; }));

  EXPECT_TRUE(host.slot->widen_room());
  ASSERT_TRUE(second.stream->wait_for([&] { return second.stream->speaker_requests.size() == 1; }));
  (void)older->stop();
  EXPECT_FALSE(older->widen_room());
  EXPECT_TRUE(host.slot->widen_room());
  ASSERT_TRUE(second.stream->wait_for([&] { return second.stream->speaker_requests.size() == 2; }));
  EXPECT_TRUE(first.stream->read([&] { return first.stream->speaker_requests.empty(); }));
  EXPECT_EQ(logs.count("room lane: taking the whole machine for this note"), 2u);
  (void)end_recording(host.take());
}

// The platform of a test, with its own owner of wind-downs.
RecordingPlatform owned_platform(FakePlatform& fake, RecordingWindDowns& wind_downs) {
  RecordingPlatform platform = fake.platform();
  platform.wind_downs = &wind_downs;
  return platform;
}

// A stop answers once the capture loop has ended; the rest of the recording
// (the capture stream's thread and devices, the device monitor and its
// watcher) ends on its wind-down, which the owner joins by itself once it
// has ended, without a next start or the exit asking for it. Nothing of a
// recording outlives them.
TEST(RecordingStop, TheOwnerJoinsEachWindDownOnceItHasEnded) {
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  FakePlatform fake;
  fake.stream->blocks = 2;
  fake.stream->close_time = std::chrono::milliseconds(200);
  LateThreads keeper;
  RecordingWindDowns wind_downs(keeper);
  const RecordingPlatform platform = owned_platform(fake, wind_downs);
  // The count is taken after a first recording: what a process starts once
  // on its first threads (a sanitizer's own, say) is not the recording's.
  ASSERT_TRUE(host.start(platform, Frames().sink(), std::nullopt, std::nullopt));
  (void)end_recording(host.take());
  wind_downs.finish();
  const size_t before = process_threads();
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(host.start(platform, Frames().sink(), std::nullopt, std::nullopt));
    ASSERT_TRUE(fake.stream->wait_for([&] { return fake.stream->runs == round + 1; }));
    EXPECT_GT(process_threads(), before);
    const auto summary = end_recording(host.take());
    EXPECT_DOUBLE_EQ(summary.seconds, 2 * 0.12) << round;
    ASSERT_TRUE(eventually([&] { return wind_downs.kept() == 0; })) << round;
    EXPECT_EQ(fake.stream->read([&] { return fake.stream->closes; }), round + 1);
  }
  EXPECT_TRUE(fake.devices->watch_ended.load());
  // What the exit does: the owner's own thread ends too.
  wind_downs.finish();
  EXPECT_TRUE(keeper.running().empty());
  // A joined thread leaves the kernel's list a moment after its join.
  EXPECT_TRUE(eventually([&] { return process_threads() == before; }))
      << process_threads() << " threads, " << before << " before";
}

// Devices that do not close hold neither the stop nor the next start: the
// stop answers the summary, the backups complete, and the next recording
// opens its own devices while they are still open. The owner waits for
// them until their limit, says so, and leaves them to the keeper of late
// threads, which joins them once they are done.
TEST(RecordingStop, NeitherTheStopNorTheNextStartWaitsForDevicesThatDoNotClose) {
  log::Capture logs;
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  FakePlatform slow;
  slow.stream->blocks = 3;
  slow.stream->slow_to_close = true;
  const auto closes = [&] { return slow.stream->read([&] { return slow.stream->closes; }); };
  LateThreads keeper;
  RecordingWindDowns wind_downs(keeper);
  const RecordingPlatform platform = owned_platform(slow, wind_downs);
  ASSERT_TRUE(host.start(platform, Frames().sink(), std::nullopt, std::nullopt));
  ASSERT_TRUE(slow.stream->wait_for([&] { return slow.stream->sent; }));

  const auto asked = std::chrono::steady_clock::now();
  const auto summary = end_recording(host.take());
  EXPECT_DOUBLE_EQ(summary.seconds, 3 * 0.12);
  ASSERT_TRUE(summary.backup_dir);
  EXPECT_EQ(read_wav(*summary.backup_dir / "mic.wav")->samples.size(), 3u * 1920);
  EXPECT_EQ(closes(), 0);
  EXPECT_TRUE(wind_downs.closing());

  const auto starting = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.start(platform, Frames().sink(), std::nullopt, std::nullopt));
  const auto held = std::chrono::steady_clock::now() - starting;
  // A start that waited for the earlier devices would wait for the whole
  // limit.
  EXPECT_LT(held, kRecordingTeardownLimit / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
  EXPECT_TRUE(slow.stream->wait_for([&] { return slow.stream->runs == 2; }));
  EXPECT_TRUE(slow.stream->read([&] { return slow.stream->opened_while_closing; }));
  EXPECT_EQ(closes(), 0);

  // At the limit the owner lets go of the first wind-down by itself.
  ASSERT_TRUE(eventually([&] { return !keeper.running().empty(); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kRecordingTeardownLimit);
  EXPECT_EQ(keeper.running(), std::vector<std::string>{"recording teardown"});
  auto warned = logs.find("recording stopped; its devices are still closing");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->target, "velmor_audio");
  EXPECT_FALSE(wind_downs.closing());

  (void)end_recording(host.take());
  slow.stream->mark([&] { slow.stream->may_close = true; });
  EXPECT_TRUE(keeper.join_all(std::chrono::seconds(10)).empty());
  wind_downs.finish();
  EXPECT_EQ(wind_downs.kept(), 0u);
  EXPECT_EQ(closes(), 2);
  EXPECT_EQ(logs.count("recording stopped; its devices are still closing"), 1u);
  EXPECT_TRUE(keeper.running().empty());
}

TEST(RecordingStop, ALoopThatFailedAnswersTheEmptySummary) {
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  FakePlatform fake;
  fake.stream->blocks = 1;
  const auto hook = set_panic_hook([](const PanicInfo&) {});
  FrameSink broken = [](std::vector<uint8_t>) { throw std::runtime_error("page bridge broke"); };
  ASSERT_TRUE(host.start(fake.platform(), broken, std::nullopt, std::nullopt));
  ASSERT_TRUE(fake.stream->wait_for([&] { return fake.stream->sent; }));
  auto recording = host.take();
  ASSERT_TRUE(eventually([&] { return fake.stream->read([&] { return fake.stream->ended; }); }));
  // The loop has ended, the recording still runs until it is stopped.
  EXPECT_TRUE(recording->widen_room());
  const auto summary = end_recording(std::move(recording));
  set_panic_hook(hook);
  EXPECT_FALSE(summary.backup_dir);
  EXPECT_EQ(summary.seconds, 0.0);
}

}  // namespace
}  // namespace velmor::audio_plugin
