// Recordings on the test audio server when devices go away mid-recording,
// and when the recording process is killed: the recording keeps its pace
// and leaves WAV files that open and hold what was captured.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "eventually.hpp"
#include "recording_fakes.hpp"
#include "speech_players.hpp"
#include "support/pulse_test_env.hpp"
#include "temp_dir.hpp"
#include "util/log.hpp"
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

constexpr size_t kRate = 16'000;

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double e = 0;
  for (size_t n = from; n < to; ++n) e += static_cast<double>(s[n]) * s[n];
  return std::sqrt(e / static_cast<double>(std::max<size_t>(to - from, 1))) / 32767.0;
}

class RecordingFaults : public audio::testing::PulseTestEnv {
 protected:
  // Records while `fault` happens 1.5 s after the first frame, and 2.5 s
  // more; checks that the recording kept its pace and its files. (Idle
  // null sinks of the test server hand out their first samples a second or
  // two late, so the pace is measured from the first frame.)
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

    auto first_frame = std::make_shared<std::atomic<int64_t>>(0);
    FrameSink frames = [first_frame](std::vector<uint8_t>) {
      int64_t none = 0;
      first_frame->compare_exchange_strong(
          none, std::chrono::steady_clock::now().time_since_epoch().count());
    };
    // No recording can hold more than the time since it was asked for; the
    // first frame can reach us well after the audio it carries was captured.
    const auto asked = std::chrono::steady_clock::now();
    auto answer = host.start(system_recording_platform(), frames, std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error().text;
    ASSERT_TRUE(testing::eventually([&] { return first_frame->load() != 0; }));
    const auto started = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(first_frame->load()));
    std::this_thread::sleep_for(1500ms);
    fault();
    std::this_thread::sleep_for(2500ms);
    const auto summary = end_recording(host.take());
    const auto ended = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(ended - started).count();
    const double since_asked = std::chrono::duration<double>(ended - asked).count();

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
    // The stream went on: the other lane or silence kept the blocks coming.
    EXPECT_GT(summary.seconds, elapsed - 0.4);
    EXPECT_LE(summary.seconds, since_asked);
    ASSERT_TRUE(summary.backup_dir);
    const auto samples = static_cast<size_t>(std::lround(summary.seconds * kRate));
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

}  // namespace
}  // namespace velmor::audio_plugin
