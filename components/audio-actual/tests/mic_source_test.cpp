#include "audio-actual/mic_source.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_device_layer.hpp"
#include "fake_lane.hpp"
#include "support/eventually.hpp"
#include "util/late_threads.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeDevice;
using testing::FakeDeviceLayer;
using testing::Gate;
using testing::LaneFactoryProbe;
using testing::named_device;

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / 4096.0f;
  return v;
}

class MicSourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return !MIC_STARTUP_PENDING.load(); }));
  }

  MicSourceOpener opener(Clock& clock = system_clock()) {
    return MicSourceOpener(kCaptureChunkSamples, kCaptureRateHz, lanes.factory(), layer, clock);
  }
  std::string open_name(const std::optional<std::string>& requested = std::nullopt,
                        const std::vector<std::string>& skip = {}) {
    auto opened = opener().open(requested, skip);
    if (!opened) return "error: " + format_capture_error(opened.error());
    return opened->device_name.value_or("<none>");
  }

  std::shared_ptr<FakeDeviceLayer> layer = std::make_shared<FakeDeviceLayer>();
  LaneFactoryProbe lanes;
  log::Capture logs;
};

// Polls until the source answers something other than Ready, collecting the
// chunk sizes.
std::vector<size_t> chunk_sizes_until_not_ready(CaptureSource& source, SourcePoll::Kind& last) {
  std::vector<size_t> sizes;
  for (;;) {
    SourcePoll p = source.poll(Waker());
    if (!p.is_ready()) {
      last = p.kind();
      return sizes;
    }
    sizes.push_back(p.chunk().size());
  }
}

TEST_F(MicSourceTest, TheLaneFollowsTheDeviceRate) {
  layer->inputs = {named_device("Studio", {SampleFormat::F32, 1, 16000}),
                   named_device("Headset", {SampleFormat::I16, 1, 48000})};
  layer->default_input = layer->inputs[0];

  auto direct = opener().open(std::nullopt, {});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->device_name, "Studio");
  EXPECT_FALSE(static_cast<MicSource&>(*direct->source).resamples());
  EXPECT_TRUE(lanes.calls.empty());

  auto resampled = opener().open("Headset", {});
  ASSERT_TRUE(resampled);
  EXPECT_TRUE(static_cast<MicSource&>(*resampled->source).resamples());
  ASSERT_EQ(lanes.calls.size(), 1u);
  EXPECT_DOUBLE_EQ(lanes.calls[0].first, 16000.0 / 48000.0);
  EXPECT_EQ(lanes.calls[0].second, 1920u);

  lanes.refuse = true;
  auto refused = opener().open("Headset", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_capture_error(refused.error()), "mic_stream_setup_failed");
  // The refused lane's stream is stopped; the first source keeps its own.
  EXPECT_TRUE(eventually([&] { return layer->inputs[1]->streams_destroyed->load() == 1; }));
}

TEST_F(MicSourceTest, FallsBackFromDevicesWhoseStreamDoesNotStart) {
  auto broken = named_device("Broken");
  broken->build_failure = LayerError{"backend_specific", "busy"};
  auto working = named_device("Working");
  layer->inputs = {broken, working};
  layer->default_input = broken;
  EXPECT_EQ(open_name(), "Working");
  EXPECT_EQ(broken->builds.load(), 1);

  // The skip list holds the only working device: the opener tries again
  // with an empty list and opens it anyway.
  layer->inputs = {working};
  layer->default_input = nullptr;
  EXPECT_EQ(open_name(std::nullopt, {"Working"}), "Working");
}

TEST_F(MicSourceTest, ATimedOutStartTriesNoOtherDevice) {
  VirtualClock clock;
  auto slow = named_device("Slow");
  slow->build_gate = std::make_shared<Gate>();
  auto other = named_device("Other");
  layer->inputs = {slow, other};
  layer->default_input = slow;
  auto source_opener = opener(clock);
  auto opening =
      std::async(std::launch::async, [&] { return source_opener.open(std::nullopt, {}); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kSourceStartTimeout);
  auto result = opening.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(format_capture_error(result.error()),
            "microphone capture initialization failed: timed out while starting the microphone "
            "stream");
  EXPECT_EQ(other->builds.load(), 0);

  // While the abandoned start still builds, the opener refuses at once.
  auto refused = source_opener.open(std::nullopt, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "previous microphone startup is still pending");
  slow->build_gate->open();
  // The late stream is torn down by its thread, which then ends and is
  // joined by the keeper of late threads.
  EXPECT_TRUE(eventually([&] { return slow->streams_destroyed->load() == 1; }));
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(10)).empty());
}

TEST_F(MicSourceTest, PassThroughChunksAndTheShortLastOne) {
  struct Case {
    size_t delivered;
    std::vector<size_t> chunks;
  } cases[] = {
      {2000, {1920, 80}},
      {3840, {1920, 1920}},
      {100, {100}},
      {0, {}},
  };
  for (const auto& c : cases) {
    auto device = named_device("Mic");
    layer->inputs = {device};
    auto opened = opener().open(std::nullopt, {});
    ASSERT_TRUE(opened);
    auto samples = ramp(c.delivered);
    device->last_stream()->deliver(samples);
    device->last_stream()->on_error("gone");  // the device side ends

    SourcePoll::Kind last{};
    EXPECT_EQ(chunk_sizes_until_not_ready(*opened->source, last), c.chunks) << c.delivered;
    EXPECT_EQ(last, SourcePoll::Kind::Ended);
    EXPECT_EQ(opened->source->poll(Waker()).kind(), SourcePoll::Kind::Ended);
  }
}

// Each chunk carries when its first sample was captured: the earliest time
// the deliveries allow (a delivery can only be late), and the microphone's
// holes count as silence of their length, so its time goes on. What the
// stream delivered ahead of its later pace while it was starting is
// forgotten once it keeps that pace. (This stream gives no reports: its
// chunks wait half a second for one.)
TEST_F(MicSourceTest, ChunksCarryTheirCaptureTimeAndHolesKeepTheirLength) {
  using std::chrono::milliseconds;
  auto device = named_device("Mic");
  layer->inputs = {device};
  auto opened = opener().open(std::nullopt, {});
  ASSERT_TRUE(opened);
  auto& stream = *device->last_stream();
  const Instant t0(std::chrono::seconds(100));
  stream.deliver_at(std::vector<float>(480, 0.5f), t0 + milliseconds(26));  // 4 ms ahead
  stream.hole_at(480, t0 + milliseconds(65));                               // 5 ms late
  stream.deliver_at(std::vector<float>(960, 0.5f), t0 + milliseconds(122));
  stream.deliver_at(std::vector<float>(1920, 0.5f), t0 + milliseconds(241));
  stream.deliver_at(std::vector<float>(1920, 0.5f), t0 + milliseconds(360));  // on time
  EXPECT_EQ(opened->source->poll(Waker()).kind(), SourcePoll::Kind::NotYet);
  stream.deliver_at(std::vector<float>(1920, 0.5f), t0 + milliseconds(900));

  SourcePoll first = opened->source->poll(Waker());
  ASSERT_TRUE(first.is_ready());
  ASSERT_EQ(first.chunk().size(), 1920u);
  EXPECT_EQ(first.captured_at(), t0);
  EXPECT_EQ(std::count(first.chunk().begin(), first.chunk().end(), 0.0f), 480);
  EXPECT_EQ(first.chunk()[480], 0.0f);
  EXPECT_EQ(first.chunk()[960], 0.5f);
  SourcePoll second = opened->source->poll(Waker());
  ASSERT_TRUE(second.is_ready());
  EXPECT_EQ(second.captured_at(), t0 + milliseconds(120));
}

// When every delivery comes late (a busy machine), the audio system's own
// report of what had been captured by when still places the samples. A new
// stream's first chunk waits for such a report, which a busy machine cannot
// make late, even once its deliveries span enough time.
TEST_F(MicSourceTest, TheAudioSystemsReportPlacesChunksThatLateDeliveriesWouldNot) {
  struct Case {
    const char* what;
    size_t frames;    // per delivery
    int64_t late_us;  // how late each delivery arrives
    size_t before;    // deliveries before the one with the report
  } cases[] = {
      {"deliveries of 30 ms, 8 ms late", 480, 8'000, 22},
      {"deliveries of 40 ms, 3 ms late", 640, 3'000, 17},
  };
  const Instant t0(std::chrono::seconds(100));
  const auto at = [&](size_t frames) {
    return t0 + std::chrono::microseconds(frames * 1'000 / 16);
  };
  for (const auto& c : cases) {
    auto device = named_device("Mic");
    layer->inputs = {device};
    auto opened = opener().open(std::nullopt, {});
    ASSERT_TRUE(opened);
    auto& stream = *device->last_stream();
    for (size_t k = 1; k <= c.before; ++k) {
      stream.deliver_at(std::vector<float>(c.frames, 0.5f),
                        at(k * c.frames) + std::chrono::microseconds(c.late_us));
    }
    EXPECT_EQ(opened->source->poll(Waker()).kind(), SourcePoll::Kind::NotYet)
        << c.what << ": whole chunks, but no report yet";
    // By then the frames before this delivery and those of it had been
    // captured.
    const size_t end = (c.before + 1) * c.frames;
    stream.deliver_at(std::vector<float>(c.frames, 0.5f),
                      at(end) + std::chrono::microseconds(c.late_us),
                      CaptureMark{at(end), static_cast<int64_t>(c.frames)});
    SourcePoll first = opened->source->poll(Waker());
    ASSERT_TRUE(first.is_ready()) << c.what;
    EXPECT_EQ(first.captured_at(), t0) << c.what;
  }
}

// Many deliveries come late by a good part of a delivery, some by more on a
// busy machine; the estimate keeps to the on-time ones of the last second,
// so chunk times do not wander with a spell of late ones. A source that
// comes to deliver later for good is followed once its earlier pace has
// left that second.
TEST_F(MicSourceTest, ChunkTimesKeepToTheOnTimeDeliveriesOfTheLastSecond) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  auto device = named_device("Mic");
  layer->inputs = {device};
  auto opened = opener().open(std::nullopt, {});
  ASSERT_TRUE(opened);
  auto& stream = *device->last_stream();
  const Instant t0(std::chrono::seconds(100));
  // 40 ms deliveries, arriving `late` after their last frame was captured.
  size_t delivered = 0;
  const auto deliver = [&](Duration late, bool report = false) {
    delivered += 640;
    const Instant end = t0 + microseconds(delivered * 1'000 / 16);
    stream.deliver_at(std::vector<float>(640, 0.5f), end + late,
                      report ? std::optional<CaptureMark>(CaptureMark{end, 640}) : std::nullopt);
  };
  std::vector<Instant> times;
  const auto take_chunks = [&] {
    for (SourcePoll p = opened->source->poll(Waker()); p.is_ready();
         p = opened->source->poll(Waker())) {
      times.push_back(*p.captured_at());
    }
  };
  for (int i = 0; i < 20; ++i) deliver(microseconds(300), i == 16);  // on time, one report
  take_chunks();
  ASSERT_FALSE(times.empty());
  for (int i = 0; i < 8; ++i) deliver(milliseconds(6));  // a spell of 320 ms, late
  take_chunks();
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(times[i], t0 + milliseconds(120) * static_cast<int64_t>(i)) << "chunk " << i;
  }
  const size_t before = times.size();
  for (int i = 0; i < 40; ++i) deliver(milliseconds(5));  // from now on 5 ms later
  take_chunks();
  ASSERT_GT(times.size(), before + 3);
  EXPECT_EQ(times.back(),
            t0 + milliseconds(5) + milliseconds(120) * static_cast<int64_t>(times.size() - 1));
}

TEST_F(MicSourceTest, ChunksKeepTheSampleOrder) {
  auto device = named_device("Mic");
  layer->inputs = {device};
  auto opened = opener().open(std::nullopt, {});
  ASSERT_TRUE(opened);
  auto samples = ramp(4000);
  device->last_stream()->deliver(samples);
  std::vector<float> got;
  for (int i = 0; i < 2; ++i) {
    SourcePoll p = opened->source->poll(Waker());
    ASSERT_TRUE(p.is_ready());
    got.insert(got.end(), p.chunk().begin(), p.chunk().end());
  }
  EXPECT_EQ(got, std::vector<float>(samples.begin(), samples.begin() + 3840));
}

// The polling task is woken once per chunk: by the delivery that completes
// it, not by every delivery before.
TEST_F(MicSourceTest, NotYetUntilADeliveryCompletesAChunk) {
  struct Case {
    const char* what;
    StreamConfig config;
    std::vector<size_t> deliveries;  // samples, in order
    std::vector<int> woken_after;    // wake-ups after each
  } cases[] = {
      {"at the capture rate", {SampleFormat::F32, 1, 16000}, {1000, 800, 120, 1000}, {0, 0, 1, 1}},
      {"resampled 3:1", {SampleFormat::F32, 1, 48000}, {1920, 1920, 1919, 1}, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto device = named_device("Mic", c.config);
    layer->inputs = {device};
    auto opened = opener().open(std::nullopt, {});
    ASSERT_TRUE(opened);
    auto woken = std::make_shared<std::atomic<int>>(0);
    Waker waker = Waker::from_function([woken] { ++*woken; });
    EXPECT_EQ(opened->source->poll(waker).kind(), SourcePoll::Kind::NotYet) << c.what;
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
      device->last_stream()->deliver(ramp(c.deliveries[i]));
      EXPECT_EQ(woken->load(), c.woken_after[i]) << c.what << ", delivery " << i;
      if (woken->load() > 0) break;
    }
    EXPECT_TRUE(opened->source->poll(waker).is_ready()) << c.what;
  }
}

TEST_F(MicSourceTest, AResampledLaneFlushesItsLastInputAtTheEnd) {
  auto device = named_device("Mic", {SampleFormat::F32, 1, 48000});
  layer->inputs = {device};
  auto opened = opener().open(std::nullopt, {});
  ASSERT_TRUE(opened);
  // Three full input chunks give one full output chunk; 700 more samples are
  // padded to one input chunk at the end and come out as a short chunk.
  device->last_stream()->deliver(ramp(3 * 1920 + 700));
  device->last_stream()->on_error("gone");
  SourcePoll::Kind last{};
  EXPECT_EQ(chunk_sizes_until_not_ready(*opened->source, last), (std::vector<size_t>{1920, 640}));
  EXPECT_EQ(last, SourcePoll::Kind::Ended);
}

TEST_F(MicSourceTest, AResamplerFailureIsAnswered) {
  auto device = named_device("Mic", {SampleFormat::F32, 1, 48000});
  layer->inputs = {device};
  LaneResamplerFactory failing =
      [](double, size_t chunk) -> Result<std::unique_ptr<SampleLane>, ResamplerError> {
    auto lane = std::make_unique<testing::DecimatingLane>(chunk);
    lane->failure = ResamplerError{"output buffer too small"};
    return std::unique_ptr<SampleLane>(std::move(lane));
  };
  MicSourceOpener source_opener(kCaptureChunkSamples, kCaptureRateHz, failing, layer);
  auto opened = source_opener.open(std::nullopt, {});
  ASSERT_TRUE(opened);
  SourcePoll p = opened->source->poll(Waker());
  ASSERT_EQ(p.kind(), SourcePoll::Kind::ResampleError);
  EXPECT_EQ(p.error().text, "output buffer too small");
}

}  // namespace
}  // namespace velmor::audio
