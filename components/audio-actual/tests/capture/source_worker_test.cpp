// The source worker in virtual time: the tests move the clock and watch the
// messages the worker sends to its processing loop.
#include "audio-actual/capture/source_worker.hpp"
#include "scripted_source.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.hpp"
#include "util/late_threads.hpp"

namespace velmor::audio {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedOpener;
using testing::SourceState;
using Answer = ScriptedOpener::Answer;

std::string reason_of(const SourceMessage& m) {
  const auto* f = std::get_if<SourceMessage::Failed>(&m.kind);
  return f ? format_capture_error(f->error) : "(not a failure)";
}

class Worker : public ::testing::Test {
 protected:
  void start(CaptureChannel lane, std::optional<std::string> device,
             StartupSpawner spawner = default_startup_spawner()) {
    auto [tx, rx] = make_channel<SourceMessage>(kSourceChannelCapacity);
    messages_ = std::move(rx);
    auto [req_tx, req_rx] = new_lane_request_channel();
    requests_ = std::move(req_tx);
    lane_ = lane;
    SourceWorkerArgs args{lane,          std::move(device),   opener_, std::move(req_rx),
                          std::move(tx), cancel_.get_token(), &clock_, std::move(spawner)};
    thread_ = std::thread([a = std::move(args)]() mutable { run_source_worker(std::move(a)); });
  }

  void TearDown() override {
    cancel_.request_stop();
    opener_->open_gate();
    if (thread_.joinable()) thread_.join();
    ASSERT_TRUE(testing::eventually(
        [] { return !SOURCE_STARTUP_PENDING[0].load() && !SOURCE_STARTUP_PENDING[1].load(); }));
  }

  SourceMessage next() {
    std::optional<SourceMessage> m;
    EXPECT_EQ(messages_.recv_for(m, 5s), RecvStatus::Ok) << "no message from the worker";
    if (!m) return SourceMessage{lane_, SourceMessage::Started{"(none)"}};
    return std::move(*m);
  }
  bool nothing_queued() { return messages_.size() == 0; }

  // The n-th source is open and the worker waits on it.
  std::shared_ptr<SourceState> running(size_t n) {
    EXPECT_TRUE(testing::eventually([&] {
      auto s = opener_->source(n);
      return s && s->poll_count() > 0;
    }));
    EXPECT_TRUE(clock_.wait_for_waiters(1));
    return opener_->source(n);
  }
  // The worker waits on the clock (after the caller saw its last effect).
  void settled() { ASSERT_TRUE(clock_.wait_for_waiters(1)); }

  void expect_calls(size_t n) {
    EXPECT_TRUE(testing::eventually([&] { return opener_->call_count() >= n; }));
    EXPECT_EQ(opener_->call_count(), n);
  }

  VirtualClock clock_;
  std::shared_ptr<ScriptedOpener> opener_ = std::make_shared<ScriptedOpener>(clock_);
  std::stop_source cancel_;
  Receiver<SourceMessage> messages_;
  LaneRequestSender requests_;
  CaptureChannel lane_ = CaptureChannel::Mic;
  std::thread thread_;
};

TEST_F(Worker, SendsStartedWithTheFirstChunkThenChunks) {
  start(CaptureChannel::Mic, "USB Mic");
  auto source = running(0);
  source->deliver(SourcePoll::ready({}));  // an empty chunk is dropped
  source->chunk(1'920, 0.5f);
  source->chunk(80);
  auto started = next();
  ASSERT_TRUE(std::holds_alternative<SourceMessage::Started>(started.kind));
  EXPECT_EQ(std::get<SourceMessage::Started>(started.kind).device, "USB Mic");
  auto first = next();
  ASSERT_TRUE(std::holds_alternative<SourceMessage::Chunk>(first.kind));
  EXPECT_EQ(std::get<SourceMessage::Chunk>(first.kind).samples, std::vector<float>(1'920, 0.5f));
  EXPECT_EQ(std::get<SourceMessage::Chunk>(next().kind).samples.size(), 80u);
  EXPECT_EQ(opener_->calls()[0].device, "USB Mic");
}

// A source that opens but delivers nothing stalls after 5 s; the reopens
// come 1 s, 2 s and 4 s after each failure; then only a request helps.
TEST_F(Worker, StallsAndBacksOffOneTwoFourSecondsThenWaitsForARequest) {
  start(CaptureChannel::Mic, std::nullopt);
  const std::vector<Duration> backoff = {1s, 2s, 4s};
  for (size_t attempt = 0; attempt < 4; ++attempt) {
    running(attempt);
    const Instant received = clock_.now();
    clock_.advance(4'999ms);
    settled();
    EXPECT_TRUE(nothing_queued());
    clock_.advance(1ms);
    auto failed = next();
    EXPECT_EQ(reason_of(failed),
              "microphone capture initialization failed: audio stream stopped delivering frames");
    EXPECT_EQ(clock_.now() - received, 5s);
    EXPECT_TRUE(opener_->source(attempt)->was_released());
    if (attempt == 3) break;
    settled();
    clock_.advance(backoff[attempt] - 1ms);
    settled();
    EXPECT_EQ(opener_->call_count(), attempt + 1);
    clock_.advance(1ms);
    expect_calls(attempt + 2);
    EXPECT_EQ(opener_->calls()[attempt + 1].at - clock_.now(), 0s);
  }
  // The failed device is avoided by the next attempts, once per failure.
  EXPECT_EQ(opener_->calls()[2].skip, (std::vector<std::string>{"Test Mic", "Test Mic"}));

  settled();
  clock_.advance(60s);
  settled();
  expect_calls(4);
  requests_.send({"Other Mic", false});
  expect_calls(5);
  EXPECT_EQ(opener_->calls()[4].device, "Other Mic");
  EXPECT_TRUE(opener_->calls()[4].skip.empty());
}

// An opener that blocks for 7 s and then succeeds: the time-out is reported
// at 5 s, the late source closed at 7 s, the reopen comes 1 s later.
TEST_F(Worker, StartupDeadlineAndALateSource) {
  opener_->script(Answer::gated_source());
  start(CaptureChannel::Speaker, std::nullopt);
  expect_calls(1);
  settled();
  const Instant t0 = clock_.now();
  clock_.advance(5s);
  auto failed = next();
  EXPECT_EQ(reason_of(failed),
            "system audio capture initialization failed: audio startup timed out");
  EXPECT_EQ(failed.lane, CaptureChannel::Speaker);
  settled();
  clock_.advance(2s);
  opener_->open_gate();
  ASSERT_TRUE(testing::eventually([&] {
    auto s = opener_->source(0);
    return s && s->was_released();
  }));
  EXPECT_EQ(*opener_->source(0)->released_at - t0, 7s);
  settled();
  EXPECT_TRUE(nothing_queued()) << "the time-out is reported once";
  clock_.advance(1s);
  expect_calls(2);
  EXPECT_EQ(opener_->calls()[1].at - t0, 8s);
}

TEST_F(Worker, OpenerErrorsAndEndsAreReportedAsTheyCome) {
  opener_->script(Answer::failing(CaptureError::of(CaptureErrorKind::NoInputDevice)));
  start(CaptureChannel::Mic, std::nullopt);
  EXPECT_EQ(reason_of(next()), "no input device found");
  settled();
  clock_.advance(1s);
  auto source = running(0);
  source->chunk(1'920);
  next();
  next();
  source->deliver(SourcePoll::resample_error(ResamplerError{"insufficient input"}));
  EXPECT_EQ(reason_of(next()), "microphone capture initialization failed: insufficient input");
  settled();
  clock_.advance(2s);
  source = running(1);
  source->end();
  EXPECT_EQ(reason_of(next()), "microphone capture initialization failed: audio stream ended");
  EXPECT_EQ(opener_->calls()[2].skip, std::vector<std::string>{"Test Mic"});
}

TEST_F(Worker, MicRequestsRestartOnlyWhenTheyChangeSomething) {
  start(CaptureChannel::Mic, "USB Mic");
  running(0);
  // Before the first chunk of a start, any request restarts the lane.
  requests_.send({"USB Mic", false});
  EXPECT_EQ(reason_of(next()), "microphone capture initialization failed: retry requested");
  auto source = running(1);
  expect_calls(2);
  EXPECT_EQ(opener_->calls()[1].at, opener_->calls()[0].at) << "a restart has no delay";

  source->chunk(1'920);
  next();
  next();
  requests_.send({"USB Mic", false});  // the device in use: ignored
  source->chunk(1'920);
  EXPECT_TRUE(std::holds_alternative<SourceMessage::Chunk>(next().kind));
  requests_.send({"Other Mic", false});
  EXPECT_EQ(reason_of(next()), "microphone capture initialization failed: retry requested");
  expect_calls(3);
  EXPECT_EQ(opener_->calls()[2].device, "Other Mic");
  // No device: back to the opener's own choice.
  source = running(2);
  source->chunk(1'920);
  next();
  next();
  requests_.send({std::nullopt, false});
  EXPECT_EQ(reason_of(next()), "microphone capture initialization failed: retry requested");
  expect_calls(4);
  EXPECT_EQ(opener_->calls()[3].device, std::nullopt);
}

TEST_F(Worker, SpeakerRequestsRestartADeliveringLaneOnlyWhenForced) {
  opener_ = std::make_shared<ScriptedOpener>(clock_, std::nullopt);
  start(CaptureChannel::Speaker, std::nullopt);
  auto source = running(0);
  source->chunk(1'920);
  next();
  next();
  requests_.send({std::nullopt, false});
  source->chunk(1'920);
  EXPECT_TRUE(std::holds_alternative<SourceMessage::Chunk>(next().kind));
  requests_.send({std::nullopt, true});
  EXPECT_EQ(reason_of(next()), "system audio capture initialization failed: retry requested");
  source = running(1);
  source->chunk(1'920);
  auto started = next();
  ASSERT_TRUE(std::holds_alternative<SourceMessage::Started>(started.kind));
  EXPECT_EQ(std::get<SourceMessage::Started>(started.kind).device, std::nullopt);
}

// A restart on request hands over without a hole: the running source keeps
// delivering while the new one opens, and is released when the new one's
// first chunk goes out.
TEST_F(Worker, ARequestedRestartKeepsTheOldSourceUntilTheNewOneDelivers) {
  opener_ = std::make_shared<ScriptedOpener>(clock_, std::nullopt);
  start(CaptureChannel::Speaker, std::nullopt);
  auto old = running(0);
  old->chunk(1'920, 0.1f);
  next();
  next();
  requests_.send({std::nullopt, true});
  const SourceMessage failed = next();
  ASSERT_TRUE(std::holds_alternative<SourceMessage::Failed>(failed.kind));
  EXPECT_TRUE(std::get<SourceMessage::Failed>(failed.kind).restarting);
  auto fresh = running(1);
  old->chunk(1'920, 0.2f);
  auto handed = next();
  ASSERT_TRUE(std::holds_alternative<SourceMessage::Chunk>(handed.kind));
  EXPECT_EQ(std::get<SourceMessage::Chunk>(handed.kind).samples.front(), 0.2f);
  EXPECT_FALSE(old->was_released());
  old->chunk(1'920, 0.3f);
  fresh->chunk(1'920, 0.5f);
  std::vector<float> order;
  for (int i = 0; i < 3; ++i) {
    auto m = next();
    if (auto* c = std::get_if<SourceMessage::Chunk>(&m.kind)) order.push_back(c->samples.front());
    if (std::holds_alternative<SourceMessage::Started>(m.kind)) order.push_back(-1.0f);
  }
  EXPECT_EQ(order, (std::vector<float>{0.3f, -1.0f, 0.5f}));
  EXPECT_TRUE(testing::eventually([&] { return old->was_released(); }));
}

TEST_F(Worker, ARequestWhileBackingOffStartsAtOnceWithTheCountCleared) {
  start(CaptureChannel::Mic, std::nullopt);
  for (size_t n = 0; n < 2; ++n) {
    running(n)->end();
    next();
    settled();
    clock_.advance(n == 0 ? 1s : 2s);
  }
  running(2)->end();
  next();
  settled();
  requests_.send({std::nullopt, false});
  expect_calls(4);
  running(3)->end();
  next();
  settled();
  clock_.advance(1s);  // the first delay again
  expect_calls(5);
}

// 30 s of healthy running clears the failure count; 20 s does not.
TEST_F(Worker, HealthyRunningClearsTheFailureCount) {
  start(CaptureChannel::Mic, std::nullopt);
  running(0)->end();  // count 1 after this failure
  next();
  settled();
  clock_.advance(1s);
  for (auto [ran, n] : {std::pair{20s, size_t{1}}, std::pair{40s, size_t{2}}}) {
    auto source = running(n);
    for (auto t = 0s; t <= ran; t += 4s) {
      source->chunk(1'920);
      next();
      if (t == 0s) next();  // Started comes first
      settled();
      if (t < ran) clock_.advance(std::min<Duration>(4s, ran - t));
    }
    source->end();
    next();
    settled();
    // After 20 s the count is 2 now (delay 2 s); after 40 s it was cleared
    // (delay 1 s).
    const Duration delay = ran == 20s ? 2s : 1s;
    clock_.advance(delay - 1ms);
    settled();
    EXPECT_EQ(opener_->call_count(), n + 1) << "ran " << ran.count();
    clock_.advance(1ms);
    expect_calls(n + 2);
  }
}

TEST_F(Worker, CancellingEndsTheWaitForALateResult) {
  opener_->script(Answer::gated_source());
  start(CaptureChannel::Mic, std::nullopt);
  expect_calls(1);
  settled();
  clock_.advance(5s);
  next();
  settled();
  cancel_.request_stop();
  thread_.join();
  EXPECT_EQ(SOURCE_STARTUP_PENDING[0].load(), true) << "the hung opener still runs";
  opener_->open_gate();
  // The start-up the worker could not wait for ends, and is joined, later.
  EXPECT_TRUE(late_threads().join_all(std::chrono::seconds(10)).empty());
}

// Closing the request channel is only noticed where the worker waits for
// requests: not while it waits for its start-up result.
TEST_F(Worker, ClosedRequestsEndTheWorkerAtItsNextWaitForRequests) {
  opener_->script(Answer::gated_source());
  start(CaptureChannel::Mic, std::nullopt);
  expect_calls(1);
  settled();
  requests_.close();
  settled();
  opener_->open_gate();
  thread_.join();
  EXPECT_TRUE(opener_->source(0)->was_released());
  EXPECT_TRUE(nothing_queued());
}

TEST_F(Worker, AStartupThreadThatCannotStartIsLoggedAndFailsTheAttempt) {
  log::Capture logs;
  start(CaptureChannel::Speaker, std::nullopt, [](std::function<void()>) -> Result<Thread> {
    return fail("Resource temporarily unavailable (os error 11)");
  });
  EXPECT_EQ(reason_of(next()), "system audio capture initialization failed: channel closed");
  ASSERT_EQ(logs.count("capture_worker_start_failed"), 1u);
  auto e = *logs.find("capture_worker_start_failed");
  EXPECT_EQ(e.target, "audio_actual::capture::recovery");
  EXPECT_EQ(e.level, log::Level::Error);
  EXPECT_EQ(e.field("channel"), "Speaker");
  EXPECT_EQ(opener_->call_count(), 0u);
}

}  // namespace
}  // namespace velmor::audio
