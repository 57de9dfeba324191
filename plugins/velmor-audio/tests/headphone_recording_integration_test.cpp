// A recording on the test audio server while headphones are plugged into the
// jack of the machine's output: the output device stays the same and only
// its active port changes (faked, as the server's null sinks have no ports).
// From then on the recording treats the output as a headphone: no echo
// cancellation, so the cleaned microphone is the raw microphone.
#include <gtest/gtest.h>

#include <mutex>

#include "eventually.hpp"
#include "recording_fakes.hpp"
#include "speech_players.hpp"
#include "support/faked_port.hpp"
#include "support/pulse_test_env.hpp"
#include "temp_dir.hpp"
#include "util/log.hpp"
#include "velmor-audio/recording.hpp"
#include "wav_reader.hpp"

namespace velmor::audio_plugin {
namespace {

using namespace std::chrono_literals;
using audio::testing::shell;
using audio::testing::test_mic_feed;
using audio::testing::test_speaker;

constexpr size_t kRate = 16'000;
constexpr std::string_view kNewOutput = "new default output; reopening the system audio";

class HeadphoneJack : public audio::testing::PulseTestEnv {};

TEST_F(HeadphoneJack, HeadphonesInTheJackTurnEchoCancellationOff) {
  const std::string speaker = test_speaker();
  shell("pactl set-default-sink " + speaker);
  audio::testing::FakedPort port(speaker);
  port.set("analog-output-speaker");
  testing::SourcesAwake awake({audio::testing::test_mic(), speaker + ".monitor"});
  testing::MeetingPlayer player(speaker, test_mic_feed(),
                                testing::meeting_sound(30 * kRate, 480, 0.3f, 0, 30 * kRate, 0.5f));
  ASSERT_TRUE(player.started());

  RecordingPlatform platform = system_recording_platform();
  platform.spawn_device_monitor = [&port](Sender<audio::DeviceEvent> events) {
    return audio::spawn_device_monitor(std::move(events),
                                       audio::system_device_watcher(port.details()));
  };
  log::Capture logs;
  testing::TempDir tmp;
  testing::FakeApp host;
  host.data_dir = tmp.path();
  host.settings.keep_raw_mic = true;
  auto frames = std::make_shared<std::atomic<size_t>>(0);
  auto answer = host.start(
      platform, [frames](std::vector<uint8_t> frame) { *frames += frame.size() / 4; }, std::nullopt,
      true);
  ASSERT_TRUE(answer) << answer.error().text;
  // The recording's monitor has seen the speakers' port, and the canceller
  // has had a second of sound.
  ASSERT_TRUE(testing::eventually([&] { return port.reads() > 0 && *frames > 2 * kRate; }, 20s));

  // Headphones go into the jack. The sink is nudged (its volume) until the
  // recording's monitor, subscribed by then, looks at it again.
  const size_t before_change = *frames;
  port.set("analog-output-headphones");
  bool changed = false;
  for (int volume = 0; volume < 10 && !changed; ++volume) {
    shell("pactl set-sink-volume " + speaker + " " + std::to_string(80 + volume) + "%");
    changed = testing::eventually([&] { return logs.count(std::string(kNewOutput)) > 0; }, 3s);
  }
  ASSERT_TRUE(changed) << "the recording never heard of the headphones";
  const size_t at_change = *frames;
  const auto told = logs.find(std::string(kNewOutput));
  EXPECT_EQ(told->field("headphone"), "Some(true)");
  EXPECT_EQ(told->field("echo_control"), "false");

  ASSERT_TRUE(testing::eventually([&] { return *frames > at_change + 2 * kRate; }, 20s));
  const auto summary = end_recording(host.take());
  ASSERT_TRUE(summary.backup_dir);
  const auto raw = testing::read_wav(*summary.backup_dir / "mic_raw.wav");
  const auto mic = testing::read_wav(*summary.backup_dir / "mic.wav");
  ASSERT_TRUE(raw && mic);
  ASSERT_EQ(raw->samples.size(), mic->samples.size());
  const auto differing = [&](size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < raw->samples.size(); ++i)
      n += raw->samples[i] != mic->samples[i];
    return n;
  };
  // With the speakers the canceller cleaned the microphone; half a second
  // after the headphones came (the lane reopens meanwhile) the cleaned
  // microphone is the raw one, sample for sample.
  EXPECT_GT(differing(kRate, before_change), kRate / 4) << "the canceller never ran";
  EXPECT_GT(raw->samples.size(), at_change + kRate);
  EXPECT_EQ(differing(at_change + kRate / 2, raw->samples.size()), 0u);
}

}  // namespace
}  // namespace velmor::audio_plugin
