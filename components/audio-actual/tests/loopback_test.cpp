/*
 * Drives the loopback capture thread against a scripted layer in virtual time, and checks which
 * endpoints it opens, what samples reach the reader and how failed starts, lost streams and panics
 * are reported. The endpoint tracker and the choice of endpoint are also tested directly, without
 * a thread. Test and thread share the fake layer, so it is scripted before a capture starts and
 * its counters are read under its lock.
 */
#include "audio-actual/speaker.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fake_lane.hpp"
#include "fake_loopback_layer.hpp"
#include "support/eventually.hpp"
#include "util/log.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeEndpoint;
using testing::FakeLoopbackLayer;
using testing::Gate;
using testing::LaneFactoryProbe;
using testing::ScriptedPacket;

// The tracker starts on A. Another endpoint must be seen in two successive checks; a return to A,
// a different candidate or a failed check in between starts the count again. In the fourth row C
// is taken at its own second sighting, and the earlier B counts for nothing.
TEST(EndpointTracker, SwitchesOnlyAtTheSecondSightingInARow) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> checks;
    std::vector<std::optional<std::string>> switches;
  } cases[] = {
      {"same endpoint", {"A", "A"}, {std::nullopt, std::nullopt}},
      {"new endpoint twice", {"B", "B"}, {std::nullopt, "B"}},
      {"seen once only", {"B", "A", "B"}, {std::nullopt, std::nullopt, std::nullopt}},
      {"A then C", {"B", "C", "C"}, {std::nullopt, std::nullopt, "C"}},
      {"a failed check clears",
       {"B", std::nullopt, "B"},
       {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EndpointTracker tracker("A");
    std::vector<std::optional<std::string>> got;
    // One tracker sees the whole row in order, because each answer depends on the checks before
    // it.
    for (const auto& chosen : c.checks) got.push_back(tracker.observe(chosen));
    EXPECT_EQ(got, c.switches) << c.what;
  }
}

// Two stereo endpoints with A as the default from the start; tests change the script before they
// start a capture.
class LoopbackTest : public ::testing::Test {
 protected:
  LoopbackTest() {
    layer->endpoints["A"] = FakeEndpoint{"Speakers", 2, {}, std::nullopt};
    layer->endpoints["B"] = FakeEndpoint{"Headphones", 2, {}, std::nullopt};
    layer->default_schedule = {{0.0, "A"}};
  }

  // Runs a capture through the layer's virtual horizon and stops it.
  void run_to_horizon() {
    auto stream = start_loopback_capture(layer, clock);
    ASSERT_TRUE(stream) << stream.error().text;
    ASSERT_TRUE(eventually([&] {
      auto lock = layer->lock();
      return layer->reached_horizon();
    }));
    // Stopping before the caller looks at the results means the thread adds nothing more to them.
    stop_loopback_capture(std::move(*stream));
  }

  // Returns a copy made under the lock, so callers can compare it without holding the lock.
  std::vector<std::pair<std::string, double>> opened() {
    auto lock = layer->lock();
    return layer->opened;
  }

  // Declared before the layer, which is built from it and keeps a reference to it, so it is also
  // destroyed after the layer.
  VirtualClock clock;
  std::shared_ptr<FakeLoopbackLayer> layer = std::make_shared<FakeLoopbackLayer>(clock);
  log::Capture logs;
};

TEST_F(LoopbackTest, FollowsANewDefaultAtTheSecondCheckThatSeesIt) {
  layer->default_schedule = {{0.0, "A"}, {3.0, "B"}};
  layer->horizon = 8s;
  run_to_horizon();
  // Checks every 2 s: B is first seen at 4 s and taken at 6 s.
  EXPECT_EQ(opened(), (std::vector<std::pair<std::string, double>>{{"A", 0.0}, {"B", 6.0}}));
  auto switched = logs.find("wasapi_loopback_endpoint_switched");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->target, "audio_actual::speaker::windows");
  EXPECT_EQ(switched->field("device"), "Some(\"Headphones\")");
  // This is the fixed rate that the fake client reports.
  EXPECT_EQ(switched->field("brenlow.audio.sample_rate_hz"), "44100");
  auto initialized = logs.find("wasapi_loopback_initialized");
  ASSERT_TRUE(initialized);
  EXPECT_EQ(initialized->field("device"), "Some(\"Speakers\")");
}

// B is the default only from 3 s to 4.5 s. The check at 4 s sees it, the one at 6 s sees A again,
// so B never gets its second sighting.
TEST_F(LoopbackTest, ABriefChangeOfDefaultSwitchesNothing) {
  layer->default_schedule = {{0.0, "A"}, {3.0, "B"}, {4.5, "A"}};
  layer->horizon = 10s;
  run_to_horizon();
  EXPECT_EQ(opened().size(), 1u);
}

// B is seen at 2 s and tried at 4 s. The failure discards the sightings, so two more checks, at 6
// s and 8 s, are needed before the next try.
TEST_F(LoopbackTest, AFailedSwitchKeepsTheCurrentEndpointAndRetriesEveryFourSeconds) {
  layer->endpoints["B"].open_failure = "Failed to initialize WASAPI loopback client";
  layer->default_schedule = {{0.0, "A"}, {1.0, "B"}};
  // Past the second try at 8 s but short of a third at 12 s, which keeps the expected list exact.
  layer->horizon = 9s;
  run_to_horizon();
  EXPECT_EQ(opened(),
            (std::vector<std::pair<std::string, double>>{{"A", 0.0}, {"B", 4.0}, {"B", 8.0}}));
  EXPECT_EQ(logs.count("wasapi_loopback_endpoint_switch_failed_keeping_current"), 2u);
  EXPECT_EQ(logs.find("wasapi_loopback_endpoint_switch_failed_keeping_current")->field("error"),
            "Failed to initialize WASAPI loopback client");
  EXPECT_EQ(logs.count("wasapi_loopback_endpoint_switched"), 0u);
}

// A is the default throughout. Only an active session of another process draws the choice away
// from it: the fake's own process id is 1000, and process 0 does not count either. When others
// play on both endpoints, the default wins.
TEST_F(LoopbackTest, PrefersTheEndpointWhereAnotherProgramPlays) {
  struct Case {
    const char* what;
    std::vector<AudioSession> a;
    std::vector<AudioSession> b;
    const char* chosen;
  } cases[] = {
      {"nothing plays", {}, {}, "A"},
      {"only this program plays on B", {}, {{true, 1000}}, "A"},
      {"a paused program on B", {}, {{false, 42}}, "A"},
      {"process 0 on B", {}, {{true, 0}}, "A"},
      {"another program on B", {}, {{true, 42}}, "B"},
      {"others on both: the default", {{true, 7}}, {{true, 42}}, "A"},
  };
  for (const auto& c : cases) {
    layer->endpoints["A"].sessions = c.a;
    layer->endpoints["B"].sessions = c.b;
    auto session = layer->connect();
    ASSERT_TRUE(session);
    auto chosen = get_default_render_device(**session, layer->own_process_id());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, c.chosen) << c.what;
  }
}

// The script holds five frames in all: two with data, two flagged silent and one more with data.
// The second channel carries values that would show up at once if channels were mixed or swapped.
TEST_F(LoopbackTest, KeepsTheFirstChannelAndReadsSilentPacketsAsZeros) {
  layer->endpoints["A"].channels = 2;
  layer->packets = {
      ScriptedPacket{{0.5f, 9.0f, -0.25f, 9.0f}, 2, false},
      ScriptedPacket{{7.0f, 7.0f, 7.0f, 7.0f}, 2, true},  // flagged silent: data is garbage
      ScriptedPacket{{}, 0, false},                       // empty: not released
      ScriptedPacket{{0.125f, 1.0f}, 1, false},
  };
  auto stream = start_loopback_capture(layer, clock);
  ASSERT_TRUE(stream);
  std::vector<float> got;
  ASSERT_TRUE(eventually([&] {
    while (stream->reader().drain(Waker()) == DrainResult::Read) {
      for (float s : stream->reader().take_batch()) got.push_back(s);
    }
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, (std::vector<float>{0.5f, -0.25f, 0.0f, 0.0f, 0.125f}));
  stop_loopback_capture(std::move(*stream));
  auto lock = layer->lock();
  // Four packets were scripted, but the one with no frames is not given back.
  EXPECT_EQ(layer->releases, 3);
  EXPECT_GE(layer->stops, 1);
}

// The endpoint's stream dies (its device went away): the capture ends once
// what it delivered is read, so the lane notices the loss at once.
TEST_F(LoopbackTest, ALostStreamEndsTheCaptureAfterItsLastSamples) {
  log::Capture logs;
  layer->packets = {ScriptedPacket{{0.5f, 0.5f}, 1, false}};
  // Set together with a queued packet: the fake hands that packet out first and reports the
  // failure only at the next wait.
  layer->stream_lost = true;
  auto stream = start_loopback_capture(layer, clock);
  ASSERT_TRUE(stream);
  std::vector<float> got;
  DrainResult last = DrainResult::NotYet;
  ASSERT_TRUE(eventually([&] {
    // The last result is kept outside the loop to tell a reader that is merely waiting from one
    // whose capture has ended.
    while ((last = stream->reader().drain(Waker())) == DrainResult::Read) {
      for (float s : stream->reader().take_batch()) got.push_back(s);
    }
    return last == DrainResult::Ended;
  }));
  EXPECT_EQ(got, (std::vector<float>{0.5f}));
  EXPECT_EQ(logs.count("Audio capture loop failed: the loopback stream was lost"), 1u);
  stop_loopback_capture(std::move(*stream));
}

// Each failure must show up in three places: the start's answer, the log and the opener's error,
// which puts its own prefix before the same text. With no default endpoint, the session's own
// message is replaced by a general one.
TEST_F(LoopbackTest, StartFailuresAnswerTheirMessage) {
  struct Case {
    std::optional<std::string> connect_failure;
    std::vector<std::pair<double, std::string>> defaults;
    std::optional<std::string> open_failure;
    const char* text;
  } cases[] = {
      {"Failed to create WASAPI device enumerator",
       {{0.0, "A"}},
       std::nullopt,
       "Failed to create WASAPI device enumerator"},
      {std::nullopt, {}, std::nullopt, "Failed to get default render device"},
      {std::nullopt,
       {{0.0, "A"}},
       "Failed to get WASAPI mix format",
       "Failed to get WASAPI mix format"},
  };
  for (const auto& c : cases) {
    layer->connect_failure = c.connect_failure;
    layer->default_schedule = c.defaults;
    layer->endpoints["A"].open_failure = c.open_failure;
    auto stream = start_loopback_capture(layer, clock);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text, c.text);
    EXPECT_TRUE(logs.find(std::string("Audio capture loop failed: ") + c.text)) << c.text;

    SpeakerSourceOpener opener(kCaptureChunkSamples, kCaptureRateHz, nullptr, layer, clock);
    auto opened = opener.open(std::nullopt, {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(format_capture_error(opened.error()),
              std::string("system audio capture initialization failed: ") + c.text);
  }
}

// The gate holds the thread inside connect() while virtual time passes the start timeout.
TEST_F(LoopbackTest, AStartWithoutReportTimesOutAfterTheThreadHasEnded) {
  layer->connect_gate = std::make_shared<Gate>();
  auto starting =
      std::async(std::launch::async, [&] { return start_loopback_capture(layer, clock); });
  // The start must already be waiting on the clock; an advance made earlier might not count
  // towards its timeout.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kLoopbackStartTimeout);
  // The answer waits for the thread, which is still connecting.
  EXPECT_EQ(starting.wait_for(50ms), std::future_status::timeout);
  // Must be opened before get(), which would otherwise block for good, as the start waits for the
  // thread.
  layer->connect_gate->open();
  auto result = starting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Timed out initializing WASAPI loopback stream");
  // The late thread reported, found the run flag cleared and stopped its stream.
  auto lock = layer->lock();
  EXPECT_EQ(layer->stops, 1);
}

// The fake endpoint runs at 44100 Hz. A target of the same rate never calls the lane factory; the
// capture rate calls it once, with the ratio of target to source, 16000 / 44100 or about 0.363.
TEST_F(LoopbackTest, TheSourcePassesThroughOrResamplesForTheTargetRate) {
  LaneFactoryProbe lanes;
  SpeakerSourceOpener direct(kCaptureChunkSamples, 44100, lanes.factory(), layer, clock);
  auto opened = direct.open("Some Speaker", {"A"});
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->device_name.has_value());
  EXPECT_FALSE(static_cast<SpeakerSource&>(*opened->source).resamples());
  EXPECT_TRUE(lanes.calls.empty());
  // Destroying the source stops its capture, which the count of stops at the end relies on.
  opened->source.reset();

  SpeakerSourceOpener resampled(kCaptureChunkSamples, kCaptureRateHz, lanes.factory(), layer,
                                clock);
  opened = resampled.open(std::nullopt, {});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(static_cast<SpeakerSource&>(*opened->source).resamples());
  ASSERT_EQ(lanes.calls.size(), 1u);
  EXPECT_DOUBLE_EQ(lanes.calls[0].first, 16000.0 / 44100.0);
  EXPECT_EQ(lanes.calls[0].second, 1920u);
  opened->source.reset();

  // The lane is refused although the layer itself works, so the error is the stream setup one and
  // carries no reason.
  lanes.refuse = true;
  auto refused = resampled.open(std::nullopt, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_capture_error(refused.error()), "speaker_stream_setup_failed");
  auto lock = layer->lock();
  EXPECT_EQ(layer->stops, 3);  // every capture was stopped, the refused one included
}

// A panic ends the thread without marking production as finished, so the reader cannot tell it
// from silence. It comes to light only in the log line written when the thread is joined.
TEST_F(LoopbackTest, AFatalErrorInTheThreadIsReportedWhenItIsJoined) {
  // Shared with the hook, which runs on the capture thread and keeps its own hold on the flag.
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto quiet = take_panic_hook();
  set_panic_hook([panicked](const PanicInfo&) { *panicked = true; });
  // A queued packet makes the wait answer at once, so the thread goes on to the read that panics.
  layer->packets = {ScriptedPacket{{0.5f, 0.5f}, 1, false}};
  layer->panic_on_read = true;
  auto stream = start_loopback_capture(layer, clock);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(eventually([&] { return panicked->load(); }));
  // The thread died without ending production: the reader keeps waiting.
  auto cells = stream->reader().cells();
  EXPECT_EQ(stream->reader().drain(Waker()), DrainResult::NotYet);
  stop_loopback_capture(std::move(*stream));
  // The cells were fetched before the stream was moved away, so they can still be inspected after
  // the stop.
  EXPECT_TRUE(cells->producer_alive.load());
  EXPECT_EQ(logs.count("Failed to join capture thread: Any { .. }"), 1u);
  // Put back only after the join, when the panicking thread can no longer call the hook.
  set_panic_hook(std::move(quiet));
}

}  // namespace
}  // namespace velmor::audio
