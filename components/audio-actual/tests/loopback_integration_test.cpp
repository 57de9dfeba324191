/*
 * Captures real playback from a PulseAudio test speaker and measures the tone that arrives. The
 * tests run against the wall clock, so time limits and levels have tolerances, and samples from
 * before a stream has settled are read and thrown away.
 */
#include "audio-actual/capture/lane_resampler.hpp"
#include "audio-actual/speaker.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/pulse_test_env.hpp"
#include "tone.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::collect;
using testing::decibels;
using testing::eventually;
using testing::measure_tone;
using testing::shell;
using testing::test_speaker;
using testing::TonePlayer;

class LoopbackOnPulse : public testing::PulseTestEnv {};

// At the loopback's own rate, and through the lane resampler at the capture
// rate.
TEST_F(LoopbackOnPulse, ATonePlayedOnTheSpeakerIsCapturedAtItsFrequencyAndLevel) {
  TonePlayer tone(test_speaker(), 1000.0, 0.25f);
  ASSERT_TRUE(tone.started());
  // Both paths are covered: at the loopback's own rate no lane is used, at the capture rate the
  // lane resampler is.
  for (const uint32_t rate : {kLoopbackCaptureRate, kCaptureRateHz}) {
    SpeakerSourceOpener opener(kCaptureChunkSamples, rate, lane_resampler_factory());
    auto opened = opener.open(std::nullopt, {});
    ASSERT_TRUE(opened) << format_capture_error(opened.error());
    EXPECT_FALSE(opened->device_name.has_value());
    EXPECT_EQ(static_cast<SpeakerSource&>(*opened->source).resamples(),
              rate != kLoopbackCaptureRate);

    collect(*opened->source, rate / 4);  // let the tone settle
    auto samples = collect(*opened->source, rate);
    ASSERT_GE(samples.size(), rate);
    auto m = measure_tone(samples, rate);
    EXPECT_NEAR(m.frequency, 1000.0, 2.0) << rate;
    // A sine of amplitude 0.25 has an RMS of 0.25 / sqrt(2), about 0.177, which is 0 dB here; one
    // decibel either way is accepted.
    EXPECT_NEAR(decibels(m.rms / (0.25 / std::sqrt(2.0))), 0.0, 1.0) << rate;
  }
}

TEST_F(LoopbackOnPulse, ANewDefaultSpeakerIsFollowedWithinTwoToFourSeconds) {
  ASSERT_FALSE(add_null_sink("velmor_other_speaker").empty());
  log::Capture logs;
  SpeakerSourceOpener opener(kCaptureChunkSamples, kLoopbackCaptureRate, nullptr);
  auto opened = opener.open(std::nullopt, {});
  ASSERT_TRUE(opened) << format_capture_error(opened.error());
  // The first endpoint must be open before the default changes, or there would be no switch to
  // observe.
  ASSERT_TRUE(logs.find("wasapi_loopback_initialized"));

  // Taken before the command runs, so the command's own time counts towards the delay.
  auto changed = std::chrono::steady_clock::now();
  shell("pactl set-default-sink velmor_other_speaker");
  // The lane is read all along, as the capture pipeline would, so that the
  // ring never fills with old silence.
  ASSERT_TRUE(eventually(
      [&] {
        while (opened->source->poll(Waker()).is_ready()) {
        }
        return logs.count("wasapi_loopback_endpoint_switched") > 0;
      },
      6s));
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
  // The limits are a little wider than two to four seconds to allow for scheduling and polling
  // delays.
  EXPECT_GE(elapsed, 1.8);
  EXPECT_LE(elapsed, 4.6);
  EXPECT_EQ(logs.find("wasapi_loopback_endpoint_switched")->field("device"),
            "Some(\"velmor_other_speaker\")");

  // What plays on the new speaker now reaches the lane.
  TonePlayer tone("velmor_other_speaker", 500.0, 0.25f);
  // Discards a quarter of a second, so that silence from before the tone does not spoil the
  // measurement.
  collect(*opened->source, kLoopbackCaptureRate / 4);
  auto m = measure_tone(collect(*opened->source, kLoopbackCaptureRate / 2), kLoopbackCaptureRate);
  EXPECT_NEAR(m.frequency, 500.0, 4.0);
}

}  // namespace
}  // namespace velmor::audio
