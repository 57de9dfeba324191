#include "audio-actual/capture/lane_resampler.hpp"
#include "audio-actual/mic_devices.hpp"
#include "audio-actual/mic_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/pulse_test_env.hpp"
#include "tone.hpp"

namespace velmor::audio {
namespace {

using testing::collect;
using testing::decibels;
using testing::measure_tone;
using testing::test_mic_feed;
using testing::TonePlayer;

class MicOnPulse : public testing::PulseTestEnv {};

TEST_F(MicOnPulse, ListsMicrophonesButNeverMonitors) {
  ASSERT_FALSE(add_remap_source("velmor_second_mic", "device.description=Second_Mic").empty());
  auto mics = list_mic_devices();
  EXPECT_NE(std::find(mics.begin(), mics.end(), "Velmor_Test_Microphone"), mics.end());
  EXPECT_NE(std::find(mics.begin(), mics.end(), "Second_Mic"), mics.end());
  for (const auto& name : mics) {
    EXPECT_EQ(name.find("Monitor of"), std::string::npos) << name;
  }
  EXPECT_EQ(default_mic_name(), "Velmor_Test_Microphone");
}

TEST_F(MicOnPulse, ATonePlayedIntoTheMicFeedIsCapturedByTheMicrophoneLane) {
  auto config = open_mic(std::nullopt, {});
  ASSERT_TRUE(config) << format_capture_error(config.error());
  uint32_t rate = config->config.sample_rate;
  drop_opened_mic(std::move(*config));

  TonePlayer tone(test_mic_feed(), 440.0, 0.5f);
  ASSERT_TRUE(tone.started());
  // At the device's own rate the lane passes samples through unchanged; at
  // the capture rate they go through the lane resampler.
  for (const uint32_t lane_rate : {rate, kCaptureRateHz}) {
    MicSourceOpener opener(kCaptureChunkSamples, lane_rate, lane_resampler_factory());
    auto opened = opener.open(std::nullopt, {});
    ASSERT_TRUE(opened) << format_capture_error(opened.error());
    EXPECT_EQ(opened->device_name, "Velmor_Test_Microphone");
    EXPECT_EQ(static_cast<MicSource&>(*opened->source).resamples(), lane_rate != rate);

    // Skip the start of the tone, then measure a second of it.
    collect(*opened->source, lane_rate / 2);
    auto samples = collect(*opened->source, lane_rate);
    ASSERT_GE(samples.size(), lane_rate);
    auto m = measure_tone(samples, lane_rate);
    EXPECT_NEAR(m.frequency, 440.0, 2.0) << lane_rate;
    EXPECT_NEAR(decibels(m.rms / (0.5 / std::sqrt(2.0))), 0.0, 1.0) << lane_rate;
  }
}

}  // namespace
}  // namespace velmor::audio
