#include "audio-actual/mic_stream.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_device_layer.hpp"
#include "support/eventually.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeDevice;
using testing::Gate;
using testing::named_device;

OpenedMic opened(const std::shared_ptr<FakeDevice>& device) {
  return OpenedMic{device, *device->default_input_config()};
}

std::vector<float> drain_all(AsyncRingReader& reader) {
  std::vector<float> out;
  while (reader.drain(Waker()) == DrainResult::Read) {
    for (float s : reader.take_batch()) out.push_back(s);
  }
  return out;
}

class MicStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every start leaves the process-wide flag clear once its thread is done.
    EXPECT_TRUE(eventually([] { return !MIC_STARTUP_PENDING.load(); }));
  }
  log::Capture logs;
};

TEST_F(MicStreamTest, DeliveredFramesReachTheReaderAndDropStopsTheThread) {
  auto device = named_device("Mic", {SampleFormat::I16, 2, 48000});
  auto stream = start_mic_stream(opened(device));
  ASSERT_TRUE(stream) << format_capture_error(stream.error());
  EXPECT_EQ(stream->device_rate(), 48000u);
  EXPECT_FALSE(MIC_STARTUP_PENDING.load());
  auto* fake = device->last_stream();
  ASSERT_TRUE(fake && fake->playing);
  fake->deliver(std::vector<int16_t>{16384, 16384, -8192, 8192});

  auto cells = stream->reader().cells();
  std::vector<float> got;
  ASSERT_EQ(stream->reader().drain(Waker()), DrainResult::Read);
  for (float s : stream->reader().take_batch()) got.push_back(s);
  EXPECT_EQ(got, (std::vector<float>{0.5f, 0.0f}));

  // The drop returns once the stream's thread has closed the device.
  drop_mic_stream(std::move(*stream));
  EXPECT_EQ(device->streams_destroyed->load(), 1);
  EXPECT_FALSE(cells->producer_alive.load());
}

TEST_F(MicStreamTest, FailedStartsAnswerTheirReasons) {
  struct Case {
    StreamConfig config;
    std::optional<LayerError> build_failure;
    std::optional<LayerError> play_failure;
    const char* reason;
    const char* event;
  } cases[] = {
      {{SampleFormat::U16, 1, 16000},
       {},
       {},
       "unsupported microphone sample format: U16",
       "unsupported"},
      {{SampleFormat::U8, 1, 16000},
       {},
       {},
       "unsupported microphone sample format: U8",
       "unsupported"},
      {{SampleFormat::F32, 1, 16000},
       LayerError{"device_not_available", "unplugged"},
       {},
       "failed to build microphone stream: unplugged",
       "mic_stream_build_failed"},
      {{SampleFormat::F32, 1, 16000},
       {},
       LayerError{"backend_specific", "refused"},
       "failed to start microphone stream: refused",
       "mic_stream_start_failed"},
  };
  for (const auto& c : cases) {
    auto device = named_device("Mic", c.config);
    device->build_failure = c.build_failure;
    device->play_failure = c.play_failure;
    auto stream = start_mic_stream(opened(device));
    ASSERT_FALSE(stream) << c.reason;
    EXPECT_EQ(format_capture_error(stream.error()),
              std::string("microphone capture initialization failed: ") + c.reason);
    EXPECT_TRUE(logs.find(c.event)) << c.event;
    EXPECT_FALSE(MIC_STARTUP_PENDING.load());
    if (c.play_failure) {
      EXPECT_EQ(device->streams_destroyed->load(), 1);
    }
  }
  EXPECT_EQ(logs.find("unsupported")->field("sample_format"), "U16");
  EXPECT_EQ(logs.find("mic_stream_build_failed")->field("error.type"), "device_not_available");
}

TEST_F(MicStreamTest, AHangingStartTimesOutAndKeepsOthersOutUntilItFinishes) {
  VirtualClock clock;
  auto slow = named_device("Slow Mic");
  slow->build_gate = std::make_shared<Gate>();
  auto first =
      std::async(std::launch::async, [&] { return start_mic_stream(opened(slow), clock); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kSourceStartTimeout);
  auto timed_out = first.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().reason, "timed out while starting the microphone stream");
  EXPECT_TRUE(MIC_STARTUP_PENDING.load());
  // The building thread is not let go: the keeper of late threads has it.
  EXPECT_EQ(late_threads().running(), std::vector<std::string>{"microphone stream start"});

  // Another start is refused, and the stuck one is reported.
  clock.advance(2s);
  auto other = named_device("Other Mic");
  auto refused = start_mic_stream(opened(other), clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "previous microphone startup is still pending");
  auto stuck = logs.find("mic_stream_start_still_pending");
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->field("pending_ms"), "7000");
  EXPECT_EQ(other->builds.load(), 0);

  // The abandoned build finishes: its stream is torn down at once, the flag
  // clears, and a new start is accepted.
  slow->build_gate->open();
  ASSERT_TRUE(eventually([] { return !MIC_STARTUP_PENDING.load(); }));
  EXPECT_TRUE(eventually([&] { return slow->streams_destroyed->load() == 1; }));
  EXPECT_TRUE(logs.find("mic_stream_abandoned_start_finished"));
  EXPECT_TRUE(eventually([] { return late_threads().running().empty(); }));
  auto accepted = start_mic_stream(opened(other), clock);
  EXPECT_TRUE(accepted);
}

TEST_F(MicStreamTest, AStreamErrorEndsTheReaderOnceTheRingIsEmpty) {
  auto device = named_device("Mic");
  auto stream = start_mic_stream(opened(device));
  ASSERT_TRUE(stream);
  auto* fake = device->last_stream();
  fake->deliver(std::vector<float>{0.1f, 0.2f});
  fake->on_error("device removed");
  fake->deliver(std::vector<float>{0.3f});  // a device that keeps delivering
  EXPECT_EQ(drain_all(stream->reader()), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(stream->reader().drain(Waker()), DrainResult::Ended);
  auto error = logs.find("mic_stream_error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->field("error"), "device removed");
}

TEST_F(MicStreamTest, AFailingReleaseIsContainedAndLogged) {
  auto device = named_device("Mic");
  device->close_throws = true;
  auto stream = start_mic_stream(opened(device));
  ASSERT_TRUE(stream);
  drop_mic_stream(std::move(*stream));
  EXPECT_TRUE(eventually([&] { return logs.count("audio_backend_drop_panicked") == 1; }));
  EXPECT_EQ(logs.find("audio_backend_drop_panicked")->target, "audio_actual::mic");
}

}  // namespace
}  // namespace velmor::audio
