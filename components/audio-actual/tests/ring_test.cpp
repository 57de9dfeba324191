/*
 * Checks the path from raw device samples to a reader: convert_into_ring turns frames into mono
 * floats and pushes them, and an AsyncRingReader drains them in batches. The ring carries the
 * samples, while the shared RingCells carry the drop count, the waiting flag and the end of
 * production. The tests run producer and reader steps on one thread, so every interleaving is
 * exact. A virtual clock and a scripted ring replace real time and a real device thread where
 * order matters.
 */
#include "audio-actual/ring.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "audio-actual/mic_stream.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

struct RingFixture {
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<RingCells> cells = std::make_shared<RingCells>();
  std::vector<float> buffer = std::vector<float>(kMicConvertFrames);

  explicit RingFixture(size_t capacity = kMicRingCapacity)
      : ring(std::make_shared<SampleRing>(capacity)) {}

  // Asks for a full ring's worth, then shrinks to the count pop returned, so a test compares only
  // samples that were really stored.
  std::vector<float> pop_all() {
    std::vector<float> out(kMicRingCapacity);
    out.resize(ring->pop(out.data(), out.size()));
    return out;
  }
};

TEST(MicConversion, EveryFormatBecomesMonoFloatWithoutClamping) {
  RingFixture f;
  // Channels are averaged, so the first pair cancels to 0.0 and the second gives -32768 / 32768 =
  // -1.0. The trailing 7 has no partner and adds nothing.
  std::vector<int16_t> stereo16 = {16384, -16384, -32768, -32768, 7 /* partial frame */};
  convert_into_ring(stereo16.data(), stereo16.size(), 2, 0x1p-15f, *f.ring, *f.cells, f.buffer);
  std::vector<int8_t> mono8 = {-128, 64};
  convert_into_ring(mono8.data(), mono8.size(), 1, 0x1p-7f, *f.ring, *f.cells, f.buffer);
  // The largest int32 has no exact float and rounds up to 2^31, so scaling gives exactly 1.0; the
  // other value gives -0.5.
  std::vector<int32_t> mono32 = {2147483647, -1073741824};
  convert_into_ring(mono32.data(), mono32.size(), 1, 0x1p-31f, *f.ring, *f.cells, f.buffer);
  // The 2.0 must enter the average as it is: (0.5 + 0.25 + 2.0 + 1.25) / 4 = 1.0. Clamped to 1.0
  // first, it would give 0.75.
  std::vector<float> quad = {0.5f, 0.25f, 2.0f, 1.25f};
  convert_into_ring(quad.data(), quad.size(), 4, 1.0f, *f.ring, *f.cells, f.buffer);
  // Zero channels, and one sample where a frame needs two, must both push nothing; neither counts
  // as a drop.
  std::vector<float> none = {1.0f};
  convert_into_ring(none.data(), none.size(), 0, 1.0f, *f.ring, *f.cells, f.buffer);
  convert_into_ring(none.data(), none.size(), 2, 1.0f, *f.ring, *f.cells, f.buffer);

  EXPECT_EQ(f.pop_all(), (std::vector<float>{0.0f, -1.0f, -1.0f, 0.5f, 1.0f, -0.5f, 1.0f}));
  EXPECT_EQ(f.cells->dropped.load(), 0u);
}

TEST(MicConversion, AFullRingDropsTheNewestFramesAndCountsThem) {
  // 100 free places, 300 frames: 100 pushed, 200 dropped in one addition.
  RingFixture f(100);
  std::vector<float> frames(300, 0.25f);
  // A distinct first sample shows which end of the input was kept.
  frames[0] = 0.75f;
  convert_into_ring(frames.data(), frames.size(), 1, 1.0f, *f.ring, *f.cells, f.buffer);
  EXPECT_EQ(f.cells->dropped.load(), 200u);
  auto kept = f.pop_all();
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[0], 0.75f);  // the oldest stay
  // Pieces of 8,192 frames: 8,192 free and 10,000 new gives 8,192 and 1,808.
  RingFixture g(8192);
  std::vector<float> many(10000, 0.1f);
  convert_into_ring(many.data(), many.size(), 1, 1.0f, *g.ring, *g.cells, g.buffer);
  EXPECT_EQ(g.cells->dropped.load(), 1808u);
  EXPECT_EQ(g.pop_all().size(), 8192u);
}

TEST(RingReader, ReportsDropsOnceASecondWithTheLabel) {
  log::Capture logs;
  VirtualClock clock;
  RingFixture f;
  AsyncRingReader reader(f.ring, f.cells, "mic_samples_dropped", clock);
  Waker none;

  // The test plays the producer by setting the counter directly. The first report needs no second
  // to have passed.
  f.cells->dropped = 200;
  reader.drain(none);
  f.cells->dropped = 5;  // within the second: kept for later
  clock.advance(std::chrono::milliseconds(500));
  reader.drain(none);
  EXPECT_EQ(logs.count("mic_samples_dropped"), 1u);
  clock.advance(std::chrono::milliseconds(500));
  reader.drain(none);  // no new drops: nothing reported yet
  EXPECT_EQ(logs.count("mic_samples_dropped"), 1u);
  // The 5 from before was already taken out of the counter, so overwriting it loses nothing; the
  // next report is 5 + 1 = 6.
  f.cells->dropped = 1;
  reader.drain(none);

  auto events = logs.events();
  std::vector<std::string> dropped;
  for (const auto& e : events) {
    if (e.message != "mic_samples_dropped") continue;
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "audio_actual::async_ring");
    dropped.push_back(e.field("dropped"));
  }
  EXPECT_EQ(dropped, (std::vector<std::string>{"200", "6"}));
}

TEST(RingReader, WaitsThenReadsThenEnds) {
  RingFixture f;
  AsyncRingReader reader(f.ring, f.cells, "samples_dropped");
  auto woken = std::make_shared<int>(0);
  Waker waker = Waker::from_function([woken] { ++*woken; });

  // An empty ring leaves the waiting flag set, which is what makes the next push call the waker,
  // once, and clear the flag.
  EXPECT_EQ(reader.drain(waker), DrainResult::NotYet);
  EXPECT_TRUE(f.cells->waiting.load());
  std::vector<float> samples(300, 0.5f);
  convert_into_ring(samples.data(), samples.size(), 1, 1.0f, *f.ring, *f.cells, f.buffer);
  EXPECT_EQ(*woken, 1);
  EXPECT_FALSE(f.cells->waiting.load());

  EXPECT_EQ(reader.drain(waker), DrainResult::Read);
  int taken = 0;
  taken += static_cast<int>(reader.take_batch().size());
  // The first batch is capped at kRingReadBatch although 300 samples are there; the remainder
  // needs another drain.
  EXPECT_EQ(taken, static_cast<int>(kRingReadBatch));
  f.cells->end_production();
  EXPECT_EQ(reader.drain(waker), DrainResult::Read);  // what is left comes first
  taken += static_cast<int>(reader.take_batch().size());
  EXPECT_EQ(taken, 300);
  EXPECT_EQ(reader.drain(waker), DrainResult::Ended);
}

// A ring that runs one step of the "device thread" right after a pop that
// found it empty, to replay an exact interleaving.
struct ScriptedRing {
  SampleRing inner{1024};
  std::function<void()> after_empty_pop;
  size_t free_space() const { return inner.free_space(); }
  size_t filled() const { return inner.filled(); }
  size_t push(const float* s, size_t n) { return inner.push(s, n); }
  size_t pop(float* out, size_t n) {
    size_t got = inner.pop(out, n);
    // The exchange empties the callback before running it, so it fires once. The caller still gets
    // 0, although the ring may hold samples by then.
    if (got == 0 && after_empty_pop) std::exchange(after_empty_pop, nullptr)();
    return got;
  }
};

TEST(RingReader, SamplesPushedRightBeforeTheEndAreNotLost) {
  auto ring = std::make_shared<ScriptedRing>();
  auto cells = std::make_shared<RingCells>();
  BasicRingReader<ScriptedRing> reader(ring, cells, "mic_samples_dropped");
  std::vector<float> buffer(16);
  // The reader finds the ring empty; before it looks at the alive flag the
  // device pushes its last samples and ends.
  ring->after_empty_pop = [&] {
    std::vector<float> last = {0.1f, 0.2f};
    convert_into_ring(last.data(), last.size(), 1, 1.0f, *ring, *cells, buffer);
    cells->end_production();
  };
  std::vector<float> got;
  DrainResult r;
  // The first drain must look at the ring again after it sees the end, and return Read with both
  // samples. A reader that trusted its empty pop would answer Ended and leave got empty.
  while ((r = reader.drain(Waker())) == DrainResult::Read) {
    for (float s : reader.take_batch()) got.push_back(s);
  }
  // The loop also stops on NotYet, so the final result is checked by itself.
  EXPECT_EQ(r, DrainResult::Ended);
  EXPECT_EQ(got, (std::vector<float>{0.1f, 0.2f}));
}

}  // namespace
}  // namespace velmor::audio
