// Recordings on the test audio server when devices go away mid-recording,
// and when the recording process is killed: the recording goes on and
// leaves WAV files that open and hold what was captured.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio-actual/capture/processing_loop.hpp"
#include "eventually.hpp"
#include "recording_fakes.hpp"
#include "speech_players.hpp"
#include "support/pulse_test_env.hpp"
#include "support/sync_rig.hpp"
#include "temp_dir.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"
#include "util/testing/process_threads.hpp"
#include "velmor-audio/recording.hpp"
#include "wav_reader.hpp"

namespace velmor::audio_plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::shell;
using audio::testing::test_mic_feed;
using audio::testing::test_speaker;
using testing::FakeApp;
using testing::meeting_sound;
using testing::MeetingPlayer;
using testing::read_wav;
using testing::TempDir;
using velmor::test_support::process_threads;

constexpr size_t kRate = 16'000;

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double e = 0;
  for (size_t n = from; n < to; ++n) e += static_cast<double>(s[n]) * s[n];
  return std::sqrt(e / static_cast<double>(std::max<size_t>(to - from, 1))) / 32767.0;
}

class RecordingFaults : public audio::testing::PulseTestEnv {
 protected:
  // Records while `fault` happens once the page has had 1.5 s of the
  // recording, until it has had 2.5 s more; checks that the recording went
  // on through the fault and kept its files. Time is counted in the samples
  // the page received, not on the wall clock: a busy machine delays the
  // blocks, and what a recording holds when it is stopped then lags the
  // wall clock by however much is still on its way.
  // `noticed` is a log message that shows the lane itself noticed the loss
  // (not only a restart asked for by something else), when there is one.
  void record_through(const std::function<void()>& fault, const std::string& speaker,
                      const std::string& mic, audio::CaptureChannel failing,
                      std::optional<std::string> noticed = std::nullopt) {
    testing::SourcesAwake awake({mic, speaker + ".monitor"});
    log::Capture logs;
    TempDir tmp;
    FakeApp host;
    host.data_dir = tmp.path();
    host.settings.keep_raw_mic = true;
    MeetingPlayer player(speaker, test_mic_feed(),
                         meeting_sound(12 * kRate, 480, 0.3f, 0, 12 * kRate, 0.5f));
    ASSERT_TRUE(player.started());

    // The samples of each lane the page received.
    auto received = std::make_shared<std::atomic<size_t>>(0);
    FrameSink frames = [received](std::vector<uint8_t> frame) { *received += frame.size() / 4; };
    // A recording that no longer delivers fails within this, however busy
    // the machine.
    constexpr auto kDelivers = 30s;
    // No recording can hold more than the time since it was asked for.
    const auto asked = std::chrono::steady_clock::now();
    auto answer = host.start(system_recording_platform(), frames, std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error().text;
    ASSERT_TRUE(testing::eventually([&] { return received->load() >= 3 * kRate / 2; }, kDelivers));
    fault();
    const size_t at_fault = received->load();
    // The stream goes on: the other lane or silence keeps the blocks coming.
    EXPECT_TRUE(testing::eventually([&] { return received->load() >= at_fault + 5 * kRate / 2; },
                                    kDelivers))
        << received->load() - at_fault << " samples since the fault";
    const auto summary = end_recording(host.take());
    const double since_asked =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();

    const std::string lane = audio::debug_text(failing);
    bool lane_failed = false;
    for (const auto& e : logs.events()) {
      if (e.message == "capture channel failed; recording silence on it until it reopens" &&
          e.field("channel") == lane) {
        lane_failed = true;
      }
    }
    EXPECT_TRUE(lane_failed) << lane << " never failed";
    if (noticed) {
      EXPECT_GE(logs.count(*noticed), 1u) << lane << " did not notice the loss itself";
    }
    EXPECT_FALSE(summary.last_error);
    // The summary and the backups hold exactly what the page received.
    const auto samples = static_cast<size_t>(std::lround(summary.seconds * kRate));
    EXPECT_EQ(samples, received->load());
    EXPECT_LE(summary.seconds, since_asked);
    ASSERT_TRUE(summary.backup_dir);
    for (const char* name : {"mic_raw.wav", "mic.wav", "room.wav"}) {
      auto wav = read_wav(*summary.backup_dir / name);
      ASSERT_TRUE(wav) << name;
      EXPECT_EQ(wav->rate, 16000) << name;
      EXPECT_EQ(wav->channels, 1) << name;
      EXPECT_EQ(wav->samples.size(), samples) << name;
    }
    // Before the fault both lanes carried the meeting.
    const auto raw = read_wav(*summary.backup_dir / "mic_raw.wav")->samples;
    const auto room = read_wav(*summary.backup_dir / "room.wav")->samples;
    ASSERT_GT(raw.size(), kRate);
    EXPECT_GT(rms(raw, 0, kRate), 0.005);
    EXPECT_GT(rms(room, 0, kRate), 0.01);
  }
};

TEST_F(RecordingFaults, TheSpeakersSinkGoesAway) {
  const std::string sink = "velmor_fault_speaker";
  const std::string module = add_null_sink(sink);
  ASSERT_FALSE(module.empty());
  shell("pactl set-default-sink " + sink);
  // Its going also changes the default output, which restarts the lane on
  // request; the lane must notice the lost stream by itself all the same.
  record_through([&] { shell("pactl unload-module " + module); }, sink, audio::testing::test_mic(),
                 audio::CaptureChannel::Speaker,
                 "Audio capture loop failed: the loopback stream was lost");
}

TEST_F(RecordingFaults, TheMicrophonesSourceGoesAway) {
  const std::string source = "velmor_fault_mic";
  const std::string module = add_remap_source(source, "device.description=Fault_Microphone");
  ASSERT_FALSE(module.empty());
  shell("pactl set-default-source " + source);
  record_through([&] { shell("pactl unload-module " + module); }, test_speaker(), source,
                 audio::CaptureChannel::Mic);
}

// The connections this process holds on the test server, as the server
// lists its clients.
size_t own_server_clients() {
  const std::string listing = shell("pactl list clients");
  const std::string mine = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  size_t n = 0;
  for (size_t at = listing.find(mine); at != std::string::npos; at = listing.find(mine, at + 1)) {
    ++n;
  }
  return n;
}

// The names of this process's threads, for a failure to show.
std::string thread_names() {
  std::string names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

class RecordingCycles : public audio::testing::PulseTestEnv {};

// A stop leaves nothing of its recording behind once its owners have joined
// its threads: no thread, no connection to the server (the program's shared
// connection for queries, opened by the first recording, stays). A thread
// that never ends fails the round.
TEST_F(RecordingCycles, FiftyStartsAndStopsLeaveNoThreadNorConnection) {
  testing::SourcesAwake awake({audio::testing::test_mic(), test_speaker() + ".monitor"});
  const RecordingPlatform platform = system_recording_platform();
  FakeApp host;  // no data folder: no backups
  const auto record = [&]() -> bool {
    auto frames = std::make_shared<std::atomic<size_t>>(0);
    auto answer = host.start(
        platform, [frames](std::vector<uint8_t>) { ++*frames; }, std::nullopt, std::nullopt);
    if (!answer) {
      ADD_FAILURE() << answer.error().text;
      return false;
    }
    // Both lanes deliver once a frame comes.
    const bool heard = testing::eventually([&] { return frames->load() > 0; });
    (void)end_recording(host.take());
    return heard;
  };
  // Every thread of the stop joined: the wind-down by its owner, or, on a
  // machine too busy for the devices to close within their limit, by the
  // keeper of late threads it was handed to.
  const auto joined = [&] {
    platform.wind_downs->finish();
    return late_threads().join_all(std::chrono::seconds(10));
  };
  ASSERT_TRUE(record());
  ASSERT_EQ(joined(), std::vector<std::string>{});
  const size_t threads = process_threads();
  const size_t clients = own_server_clients();
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(record()) << round;
    ASSERT_EQ(joined(), std::vector<std::string>{}) << round;
    // The kernel lists a joined thread until it has finished leaving, a
    // moment after its join returned.
    ASSERT_TRUE(testing::eventually([&] { return process_threads() == threads; }))
        << round << ": " << process_threads() << " threads, " << threads
        << " before; now: " << thread_names();
    // The server hears of a closed connection a moment later.
    ASSERT_TRUE(testing::eventually([&] { return own_server_clients() == clients; }))
        << round << ": " << own_server_clients() << " connections, " << clients << " before";
  }
}

// The recording process dies without a chance to finish its files.
TEST_F(RecordingFaults, AKilledRecordingLeavesFilesWithAllButTheLastMoments) {
  TempDir tmp;
  testing::SourcesAwake awake({audio::testing::test_mic(), test_speaker() + ".monitor"});
  MeetingPlayer player(test_speaker(), test_mic_feed(),
                       meeting_sound(12 * kRate, 480, 0.3f, 0, 12 * kRate, 0.5f));
  ASSERT_TRUE(player.started());

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string dir = tmp.path().string();
  const char* argv[] = {VELMOR_RECORDING_PROCESS, dir.c_str(), nullptr};
  pid_t pid = 0;
  const auto spawned = std::chrono::steady_clock::now();
  ASSERT_EQ(posix_spawn(&pid, VELMOR_RECORDING_PROCESS, &actions, nullptr,
                        const_cast<char* const*>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* from_child = ::fdopen(out[0], "r");
  char line[4096] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, from_child)) << "the recording process said nothing";
  const auto started = std::chrono::steady_clock::now();
  std::string backup_dir(line);
  while (!backup_dir.empty() && backup_dir.back() == '\n') backup_dir.pop_back();
  ASSERT_EQ(backup_dir.rfind(dir, 0), 0u) << backup_dir;

  std::this_thread::sleep_for(3s);
  ::kill(pid, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(killed - started).count();
  // The process reports its first frame, which can come well after the audio
  // it carries was captured: nothing can be held beyond its whole life.
  const double lived = std::chrono::duration<double>(killed - spawned).count();
  ::waitpid(pid, nullptr, 0);
  std::fclose(from_child);

  for (const char* name : {"mic.wav", "room.wav"}) {
    auto wav = read_wav(fs::path(backup_dir) / name);
    ASSERT_TRUE(wav) << name;
    EXPECT_EQ(wav->rate, 16000);
    // Counted from the first frame, which the process reports.
    const double held = static_cast<double>(wav->samples.size()) / kRate;
    EXPECT_GT(held, elapsed - 1.0) << name;
    EXPECT_LE(held, lived) << name;
    EXPECT_GT(rms(wav->samples, 0, wav->samples.size()), 0.005) << name;
  }
}

// A recording on the sample-synchronous rig: its microphone hears the room
// 480 samples late, so the lanes of the page's frames and of the backups
// (mic_raw.wav, room.wav) must be 480 samples apart at the start, after a new
// default output, after the page widens the room lane and after the
// microphone's source goes away and comes back. With the echo canceller on
// the frames carry the cleaned microphone, so only the backups show the raw
// lanes' offset; the frames must then hold what mic.wav and room.wav hold.
class RecordingOnTheRig : public audio::testing::PulseTestEnv,
                          public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr long kOffset = 480;
  static inline const std::string kRigMic = "Velmor_Test_Rig_Microphone";
  static inline const std::string kRigOutput = "Some(\"Velmor_Test_Rig\")";

  // The page's side of the recording: both channels of every frame, in order.
  struct Page {
    std::mutex m;
    std::vector<int16_t> mic, room;

    FrameSink sink(const std::shared_ptr<Page>& self) {
      return [self](std::vector<uint8_t> frame) {
        std::lock_guard lock(self->m);
        for (size_t i = 0; i + 3 < frame.size(); i += 4) {
          self->mic.push_back(static_cast<int16_t>(frame[i] | frame[i + 1] << 8));
          self->room.push_back(static_cast<int16_t>(frame[i + 2] | frame[i + 3] << 8));
        }
      };
    }
    size_t size() {
      std::lock_guard lock(m);
      return room.size();
    }
  };

  // Waits until `message` has been logged more than `after` times.
  static bool logged(const log::Capture& logs, const std::string& message, size_t after,
                     std::chrono::seconds limit = 20s) {
    return testing::eventually([&] { return logs.count(message) > after; }, limit);
  }
  // Whether the system audio's last (re)opening was on `output`.
  static bool last_loopback_on(const log::Capture& logs, const std::string& output) {
    std::string device;
    for (const auto& e : logs.events()) {
      if (e.message == "wasapi_loopback_initialized" ||
          e.message == "wasapi_loopback_endpoint_switched") {
        device = e.field("device");
      }
    }
    return device == output;
  }
  // How often the microphone lane opened the rig's microphone.
  static size_t mic_on_the_rig(const log::Capture& logs) {
    size_t n = 0;
    for (const auto& e : logs.events()) {
      n += e.message == "mic_input_initialized" && e.field("device_name") == kRigMic;
    }
    return n;
  }

  static std::vector<float> to_float(const std::vector<int16_t>& v) {
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i]) / 32767.0f;
    return out;
  }
  // Every block from `from` to `to` in which both lanes carry the rig's
  // noise within ±16 samples of the rig's offset; what went wrong otherwise.
  static std::string out_of_step(const std::vector<int16_t>& room, const std::vector<int16_t>& mic,
                                 size_t from, size_t to) {
    return audio::testing::blocks_out_of_step(to_float(room), to_float(mic), from, to,
                                              audio::kCaptureChunkSamples, kOffset, 16, 12);
  }
};

TEST_P(RecordingOnTheRig, TheLanesKeepTheRigsOffsetInTheFramesAndTheBackups) {
  const bool echo = GetParam();
  shell("pactl set-default-sink " + audio::testing::test_rig());
  audio::testing::RigPlayer player(kOffset);
  ASSERT_TRUE(player.started());
  log::Capture logs;
  TempDir tmp;
  FakeApp host;
  host.data_dir = tmp.path();
  host.settings.keep_raw_mic = true;
  auto page = std::make_shared<Page>();
  auto answer = host.start(system_recording_platform(), page->sink(page), kRigMic, echo);
  ASSERT_TRUE(answer) << answer.error().text;

  // Where the recording stood just before each change and when the check of
  // it ends: two and a half seconds after the change has reached the page.
  // The lanes must be in step in every block in between.
  struct Measured {
    std::string when;
    size_t from, to;
  };
  std::vector<Measured> measured;
  size_t before = 0;
  const auto before_change = [&] { before = page->size(); };
  const auto measure_change = [&](const std::string& when) {
    const size_t at = page->size();
    ASSERT_TRUE(testing::eventually([&] { return page->size() >= at + 5 * kRate / 2; }, 20s))
        << when;
    measured.push_back({when, before, page->size()});
  };

  ASSERT_TRUE(logged(logs, "wasapi_loopback_initialized", 0));
  ASSERT_TRUE(testing::eventually([&] { return page->size() > 0; }, 20s));
  measure_change("at the start");

  // A new default output restarts the system audio. The server moves the
  // rig's stream along to the new default, so the rig is made the default
  // again afterwards: that second change is the one measured.
  for (const auto& output : {test_speaker(), audio::testing::test_rig()}) {
    const size_t changes = logs.count("new default output; reopening the system audio");
    const size_t opens = logs.count("wasapi_loopback_initialized");
    before_change();
    shell("pactl set-default-sink " + output);
    ASSERT_TRUE(logged(logs, "new default output; reopening the system audio", changes));
    ASSERT_TRUE(logged(logs, "wasapi_loopback_initialized", opens));
  }
  ASSERT_TRUE(testing::eventually([&] { return last_loopback_on(logs, kRigOutput); }, 20s));
  measure_change("after a new default output");

  const size_t opens = logs.count("wasapi_loopback_initialized");
  before_change();
  ASSERT_TRUE(host.slot && host.slot->widen_room());
  ASSERT_TRUE(logged(logs, "wasapi_loopback_initialized", opens));
  EXPECT_TRUE(last_loopback_on(logs, kRigOutput));
  measure_change("after the room lane was widened");

  // The microphone's source goes away and comes back. The lane falls back
  // to another microphone meanwhile; that one is silent, so the recording
  // asks for the rig's again once it counts as stuck.
  const std::string module =
      shell("pactl list short modules | awk '/source_name=" + audio::testing::test_rig_mic() +
            "/ {print $1}'");
  ASSERT_FALSE(module.empty());
  const std::string arguments =
      shell("pactl list short modules | awk -F'\t' '$1 == " + module + " {print $3}'");
  const size_t failures =
      logs.count("capture channel failed; recording silence on it until it reopens");
  shell("pactl unload-module " + module);
  ASSERT_TRUE(
      logged(logs, "capture channel failed; recording silence on it until it reopens", failures));
  const size_t back = mic_on_the_rig(logs);
  before_change();
  shell("pactl load-module module-remap-source " + arguments);
  ASSERT_TRUE(testing::eventually([&] { return mic_on_the_rig(logs) > back; }, 30s));
  measure_change("after the microphone came back");

  const auto summary = end_recording(host.take());
  ASSERT_TRUE(summary.backup_dir);
  const auto raw = read_wav(*summary.backup_dir / "mic_raw.wav");
  const auto mic = read_wav(*summary.backup_dir / "mic.wav");
  const auto room = read_wav(*summary.backup_dir / "room.wav");
  ASSERT_TRUE(raw && mic && room);

  // The page got exactly what was backed up.
  std::lock_guard lock(page->m);
  EXPECT_TRUE(page->mic == mic->samples) << "the frames' microphone is not mic.wav";
  EXPECT_TRUE(page->room == room->samples) << "the frames' room is not room.wav";
  for (const auto& [when, from, to] : measured) {
    EXPECT_EQ(out_of_step(room->samples, raw->samples, from, to), "")
        << "mic_raw.wav against room.wav " << when;
    if (!echo) {
      EXPECT_EQ(out_of_step(page->room, page->mic, from, to), "") << "the frames " << when;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EchoControl, RecordingOnTheRig, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "CancellerOn" : "CancellerOff";
                         });

}  // namespace
}  // namespace velmor::audio_plugin
