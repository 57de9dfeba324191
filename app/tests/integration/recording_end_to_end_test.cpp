// A note recorded end to end: the far end of a meeting plays into the test
// server's speaker while its microphone hears the near end and the room's
// echo of the far end (on the test server's sample-synchronous rig); the launch screen in the main
// window starts the recording with a channel, takes frames for five seconds and stops it. The
// frames, the summary and the WAV backups must tell the same story, and the
// cleaned microphone must have lost the echo.
#include <sodium.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "app/state.hpp"
#include "audio-actual/mic_devices.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "launch_screen.hpp"
#include "page_driver.hpp"
#include "speech_players.hpp"
#include "unit/test_support.hpp"
#include "wav_reader.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using audio_plugin::testing::meeting_sound;
using audio_plugin::testing::read_wav;
using audio_plugin::testing::RigMeetingPlayer;
using framework::Json;

constexpr size_t kRate = 16'000;
constexpr size_t kBlock = 1'920;
// The room: the far end comes back 30 ms later, 10 dB down.
constexpr size_t kEchoDelay = 480;
constexpr float kEchoGain = 0.3f;
// The near end talks during the first two seconds of the meeting's sound,
// which starts with the recording.
constexpr size_t kNearFrom = 0;
constexpr size_t kNearLength = 2 * kRate;

std::vector<uint8_t> from_base64(const std::string& text) {
  std::vector<uint8_t> out(text.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

// Energy per 10 ms.
std::vector<double> envelope(const std::vector<float>& x) {
  std::vector<double> e(x.size() / 160);
  for (size_t f = 0; f < e.size(); ++f) {
    for (size_t n = 0; n < 160; ++n) e[f] += static_cast<double>(x[f * 160 + n]) * x[f * 160 + n];
  }
  return e;
}

// Where in `played` the recording `heard` begins, to 10 ms: the shift that
// best lines up the two energy envelopes.
size_t offset_of(const std::vector<float>& played, const std::vector<float>& heard) {
  const auto p = envelope(played), h = envelope(heard);
  size_t best = 0;
  double best_score = -1;
  for (size_t shift = 0; shift + h.size() <= p.size(); ++shift) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t f = 0; f < h.size(); ++f) {
      xy += p[shift + f] * h[f];
      xx += p[shift + f] * p[shift + f];
      yy += h[f] * h[f];
    }
    const double score = xy / std::sqrt(xx * yy + 1e-30);
    if (score > best_score) {
      best_score = score;
      best = shift;
    }
  }
  return best * 160;
}

std::vector<float> as_float(const std::vector<int16_t>& s) {
  std::vector<float> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32767.0f;
  return out;
}

class RecordingEndToEnd : public testing::ProgramOnTheTestServer {
 protected:
  void SetUp() override {
    ProgramOnTheTestServer::SetUp();
    if (IsSkipped()) return;
    ASSERT_GE(sodium_init(), 0);
  }
};

TEST_F(RecordingEndToEnd, APageRecordsFiveSecondsOfAMeeting) {
  app::testing::TempDir config;
  app::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  testing::LaunchScreen program = testing::open_launch_screen();
  framework::App& app = program.app;
  framework::Window* main = &program.main;
  app.handle().state<AppState>().settings.lock()->keep_raw_mic = true;

  const auto sound = meeting_sound(16 * kRate, kEchoDelay, kEchoGain, kNearFrom, kNearLength, 0.5f);
  // The meeting plays on the sample-synchronous rig: its echo keeps its delay
  // to the sample however loaded the machine is.
  audio::testing::shell("pactl set-default-sink " + audio::testing::test_rig());
  audio::testing::shell("pactl set-default-source " + audio::testing::test_rig_mic());
  audio_plugin::testing::SourcesAwake awake(
      {audio::testing::test_rig_mic(), audio::testing::test_rig() + ".monitor"});
  RigMeetingPlayer player(sound);
  ASSERT_TRUE(player.started());

  // A recording never holds more than the time from its start to its stop.
  const auto asked = std::chrono::steady_clock::now();
  auto started = velmor::testing::eval(*main, R"(
    window.__frames = [];
    window.__channel = new window.__VELMOR__.Channel((m) => window.__frames.push(m));
    return await window.__VELMOR__.invoke("audio_start", {onFrame: window.__channel});
  )");
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE(started->is_object()) << started->dump();
  EXPECT_EQ((*started)["sample_rate"], 16000);
  EXPECT_EQ((*started)["channels"], 2);
  EXPECT_EQ((*started)["mic_name"], audio::default_mic_name());

  // Five seconds from the first frame.
  ASSERT_TRUE(framework::run_until(
      [&] {
        auto n = velmor::testing::eval(*main, "return window.__frames.length;");
        return n && *n != 0;
      },
      std::chrono::seconds(10)));
  framework::run_until([] { return false; }, std::chrono::seconds(5));

  auto answered = velmor::testing::eval(*main, R"(
    window.__summary = await window.__VELMOR__.invoke("audio_stop");
    return true;
  )",
                                        std::chrono::seconds(20));
  const double since_asked =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(answered) << answered.error().text;
  auto stopped = velmor::testing::eval(*main, R"(
    const summary = window.__summary;
    const due = Math.round(summary.seconds * 16000 / 1920);
    for (let i = 0; i < 300 && window.__frames.length < due; ++i) {
      await new Promise((r) => setTimeout(r, 10));
    }
    const sizes = window.__frames.map((f) => f.byteLength);
    const all = new Uint8Array(sizes.reduce((a, b) => a + b, 0));
    let at = 0;
    for (const f of window.__frames) { all.set(new Uint8Array(f), at); at += f.byteLength; }
    let text = "";
    for (let i = 0; i < all.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, all.subarray(i, i + 0x8000));
    }
    return {summary: summary, sizes: sizes, data: btoa(text)};
  )",
                                       std::chrono::seconds(20));
  player.stop();
  ASSERT_TRUE(stopped) << stopped.error().text;
  const Json& summary = (*stopped)["summary"];
  ASSERT_TRUE(summary.is_object()) << summary.dump();
  EXPECT_TRUE(summary["error"].is_null());

  // Whole blocks of 1,920 stereo pairs, as many as the summary's seconds.
  const auto& sizes = (*stopped)["sizes"];
  ASSERT_GT(sizes.size(), 0u);
  for (const auto& s : sizes) EXPECT_EQ(s, kBlock * 2 * 2);
  const double seconds = summary["seconds"].get<double>();
  EXPECT_DOUBLE_EQ(seconds, static_cast<double>(sizes.size() * kBlock) / kRate);
  EXPECT_GT(seconds, 4.5);
  EXPECT_LE(seconds, since_asked);
  EXPECT_GE(summary["gated_share"].get<double>(), 0.0);
  EXPECT_LE(summary["gated_share"].get<double>(), 1.0);

  const fs::path dir = summary["backup_dir"].get<std::string>();
  EXPECT_EQ(dir.parent_path(), config.path() / "app.velmor.desktop" / "recordings");
  const size_t samples = sizes.size() * kBlock;
  std::map<std::string, std::vector<int16_t>> wavs;
  for (const char* name : {"mic_raw.wav", "mic.wav", "room.wav"}) {
    auto wav = read_wav(dir / name);
    ASSERT_TRUE(wav) << name;
    EXPECT_EQ(wav->rate, 16000) << name;
    EXPECT_EQ(wav->channels, 1) << name;
    EXPECT_EQ(wav->samples.size(), samples) << name;
    wavs[name] = wav->samples;
  }

  // The page got the cleaned microphone and the room, interleaved, sample
  // for sample what the backups hold: no gap, nothing reordered.
  const auto bytes = from_base64((*stopped)["data"].get<std::string>());
  ASSERT_EQ(bytes.size(), samples * 4);
  size_t mismatches = 0;
  for (size_t i = 0; i < samples; ++i) {
    const auto at = [&](size_t k) {
      return static_cast<int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    };
    if (at(2 * i) != wavs["mic.wav"][i] || at(2 * i + 1) != wavs["room.wav"][i]) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);

  // The echo, measured where only the far end talks, once the capture has
  // found the room's delay (three seconds of audio after the start).
  const auto room = as_float(wavs["room.wav"]);
  const size_t offset = offset_of(sound.far, room);
  const size_t near_end = kNearFrom + kNearLength + kEchoDelay + kRate / 2;
  const size_t from = std::max<size_t>(kRate * 7 / 2, near_end > offset ? near_end - offset : 0);
  ASSERT_LT(from + kRate, samples) << "too little far-end-only audio; offset " << offset;
  double raw_energy = 0, clean_energy = 0;
  for (size_t n = from; n < samples; ++n) {
    raw_energy += std::pow(static_cast<double>(wavs["mic_raw.wav"][n]), 2);
    clean_energy += std::pow(static_cast<double>(wavs["mic.wav"][n]), 2);
  }
  ASSERT_GT(raw_energy / static_cast<double>(samples - from), std::pow(0.01 * 32767, 2))
      << "the microphone heard no echo";
  const double reduction = 10.0 * std::log10(raw_energy / std::max(clean_energy, 1.0));
  std::printf("echo in mic.wav %.1f dB below mic_raw.wav (from %.2f s of %.2f s)\n", reduction,
              static_cast<double>(from) / kRate, seconds);
  EXPECT_GE(reduction, 20.0);
}

}  // namespace
}  // namespace velmor::app
