/*
 * Checks both access requests against fake devices: each one really starts a capture, and its
 * answer, success or error text, comes only after what it opened is closed again. The system audio
 * tests also follow the silence played on the output, through the log the fake output keeps of
 * opens and releases.
 */
#include "audio-actual/access.hpp"

#include <gtest/gtest.h>

#include "audio-actual/mic_stream.hpp"
#include "fake_device_layer.hpp"
#include "fake_loopback_layer.hpp"
#include "fake_output_layer.hpp"
#include "support/eventually.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using testing::eventually;
using testing::FakeDeviceLayer;
using testing::FakeEndpoint;
using testing::FakeLoopbackLayer;
using testing::FakeOutputLayer;
using testing::named_device;

// One layer goes through three states in turn: no device, a working default, and a device that
// refuses to build a stream.
TEST(RequestMicAccess, StartsAndStopsTheDefaultMicrophone) {
  FakeDeviceLayer layer;
  auto failed = request_mic_access(layer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no input device found");

  auto mic = named_device("Mic");
  layer.inputs = {mic};
  layer.default_input = mic;
  EXPECT_TRUE(request_mic_access(layer));
  EXPECT_EQ(mic->streams_destroyed->load(), 1) << "the answer comes once the stream is closed";

  mic->build_failure = LayerError{"backend_specific", "Access denied"};
  auto refused = request_mic_access(layer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "microphone capture initialization failed: failed to build microphone stream: Access "
            "denied");
  // This flag is global and may clear a little after the answer, so it is polled rather than read
  // once.
  EXPECT_TRUE(eventually([] { return !MIC_STARTUP_PENDING.load(); }));
}

class RequestSystemAudioAccess : public ::testing::Test {
 protected:
  RequestSystemAudioAccess() {
    loopback->endpoints["A"] = FakeEndpoint{"Speakers", 2, {}, std::nullopt};
    loopback->default_schedule = {{0.0, "A"}};
    loopback->horizon = std::chrono::seconds(0);
    output->default_id = "A";
  }
  // The answer comes once the output is released again.
  bool silence_played_and_stopped() {
    // Comparing the whole log also rules out a second open or a missing release.
    return output->log->get() == std::vector<std::string>{"open A", "release A"};
  }

  // Declared before the loopback layer, whose initializer uses it; members are built in
  // declaration order.
  VirtualClock clock;
  std::shared_ptr<FakeLoopbackLayer> loopback = std::make_shared<FakeLoopbackLayer>(clock);
  std::shared_ptr<FakeOutputLayer> output = std::make_shared<FakeOutputLayer>();
};

TEST_F(RequestSystemAudioAccess, CapturesWhileSilencePlaysAndStopsBoth) {
  EXPECT_TRUE(request_system_audio_access(loopback, output, clock));
  EXPECT_TRUE(silence_played_and_stopped());
  // The fake's lock is held while its stop counter is read.
  auto lock = loopback->lock();
  EXPECT_EQ(loopback->stops, 1);
}

TEST_F(RequestSystemAudioAccess, AFailedCaptureStillStopsTheSilence) {
  loopback->connect_failure = "Failed to create WASAPI device enumerator";
  auto result = request_system_audio_access(loopback, output, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "system audio capture initialization failed: Failed to create WASAPI device "
            "enumerator");
  EXPECT_TRUE(silence_played_and_stopped());
}

TEST_F(RequestSystemAudioAccess, NoOutputToPlayOnLeavesTheAnswerToTheCapture) {
  // Without a default output nothing is opened, so the log stays empty, yet the request succeeds
  // because the capture does.
  output->default_id.reset();
  EXPECT_TRUE(request_system_audio_access(loopback, output, clock));
  EXPECT_TRUE(output->log->get().empty());
}

}  // namespace
}  // namespace velmor::audio
