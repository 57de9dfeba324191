/*
 * Runs await_source_startup against a ScriptedOpener and reads its answer from a one-shot Reply
 * channel. Except for the hung opener, which needs its own thread, the start-ups run on the test
 * thread, so the answer is there when the call returns. The tests share the global
 * SOURCE_STARTUP_PENDING flags, index 0 for Mic and 1 for Speaker, so a flag left set would make
 * later starts of that lane fail.
 */
#include "audio-actual/capture/source_startup.hpp"
#include "scripted_source.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.hpp"

namespace velmor::audio {
namespace {

using testing::ScriptedOpener;

struct Reply {
  Sender<SourceStartupResult> sender;
  Receiver<SourceStartupResult> receiver;
};

Reply reply() {
  auto [s, r] = make_channel<SourceStartupResult>();
  return {std::move(s), std::move(r)};
}

// Moves the sender out of the Reply, so a Reply serves one job and afterwards holds only the
// receiving end.
SourceStartup job(std::shared_ptr<ScriptedOpener> opener, Reply& r, CaptureChannel lane,
                  std::stop_token token = {}) {
  return SourceStartup{{"Broken Mic"}, "USB Mic", token, opener, std::move(r.sender), lane};
}

// Empty when no answer was queued, whether the channel is open or closed; otherwise the inner
// result tells a source from an error.
std::optional<SourceStartupResult> take(Reply& r) {
  std::optional<SourceStartupResult> out;
  r.receiver.try_recv(out);
  return out;
}

TEST(SourceStartup, CancelledCaptureNeverCallsTheOpener) {
  VirtualClock clock;
  auto opener = std::make_shared<ScriptedOpener>(clock);
  for (auto lane : {CaptureChannel::Mic, CaptureChannel::Speaker}) {
    std::stop_source cancelled;
    cancelled.request_stop();
    Reply r = reply();
    await_source_startup(job(opener, r, lane, cancelled.get_token()));
    auto result = take(r);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(format_capture_error(result->error()),
              lane == CaptureChannel::Mic
                  ? "microphone capture initialization failed: capture cancelled"
                  : "system audio capture initialization failed: capture cancelled");
  }
  EXPECT_EQ(opener->call_count(), 0u);
}

TEST(SourceStartup, PassesTheOpenersAnswerOnAndClearsTheFlag) {
  VirtualClock clock;
  auto opener = std::make_shared<ScriptedOpener>(clock);
  opener->script(
      ScriptedOpener::Answer::failing(CaptureError::of(CaptureErrorKind::MicOpenFailed)));
  Reply failed = reply();
  await_source_startup(job(opener, failed, CaptureChannel::Mic));
  auto error = take(failed);
  ASSERT_TRUE(error && !*error);
  EXPECT_EQ(error->error(), CaptureError::of(CaptureErrorKind::MicOpenFailed));
  EXPECT_FALSE(SOURCE_STARTUP_PENDING[0].load());

  // The one scripted answer is used up, so this call opens a source under the requested device's
  // name.
  Reply opened = reply();
  await_source_startup(job(opener, opened, CaptureChannel::Mic));
  auto source = take(opened);
  ASSERT_TRUE(source && *source);
  EXPECT_EQ((*source)->device_name, "USB Mic");
  const auto calls = opener->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].skip, std::vector<std::string>{"Broken Mic"});
}

// A hung opener holds its lane: a second start of that lane fails at once,
// the other lane goes ahead; when it returns, its source finds nobody and is
// closed on the start-up thread, and the flag is clear again.
TEST(SourceStartup, OneOpenerPerLaneAndALateSourceIsClosed) {
  VirtualClock clock;
  auto opener = std::make_shared<ScriptedOpener>(clock);
  opener->script(ScriptedOpener::Answer::gated_source());
  // Optional, so that the receiver can be destroyed while the opener still blocks.
  std::optional<Reply> first = reply();
  std::thread hung([&, j = job(opener, *first, CaptureChannel::Mic)]() mutable {
    await_source_startup(std::move(j));
  });
  // The opener records the call before it waits at the gate, so from here the Mic lane is known to
  // be occupied.
  ASSERT_TRUE(testing::eventually([&] { return opener->call_count() == 1; }));

  Reply second = reply();
  await_source_startup(job(opener, second, CaptureChannel::Mic));
  auto refused = take(second);
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(format_capture_error(refused->error()),
            "microphone capture initialization failed: previous audio startup is still pending");

  Reply speaker = reply();
  // The hung call already took the gated answer, so this one opens without waiting.
  await_source_startup(job(opener, speaker, CaptureChannel::Speaker));
  auto other = take(speaker);
  EXPECT_TRUE(other && *other);

  first.reset();  // the worker stopped waiting
  opener->open_gate();
  hung.join();
  // Sources are numbered as they are created, not as they were asked for: Speaker's is 0, the late
  // Mic one is 1. Source 0 stays open because `other` still owns it.
  ASSERT_EQ(opener->sources_opened(), 2u);
  EXPECT_TRUE(opener->source(1)->was_released());  // the late one
  EXPECT_FALSE(opener->source(0)->was_released());
  EXPECT_FALSE(SOURCE_STARTUP_PENDING[0].load());
}

TEST(SourceStartup, AnOpenerThatThrowsClosesTheReplyWithoutAnswer) {
  VirtualClock clock;
  auto opener = std::make_shared<ScriptedOpener>(clock);
  opener->script(ScriptedOpener::Answer::throwing());
  Reply r = reply();
  EXPECT_THROW(await_source_startup(job(opener, r, CaptureChannel::Speaker)), std::runtime_error);
  std::optional<SourceStartupResult> out;
  // Closed, not merely empty: the job held the only usable sender and the exception destroyed it,
  // so a waiting receiver is not left hanging.
  EXPECT_EQ(r.receiver.try_recv(out), RecvStatus::Closed);
  EXPECT_FALSE(SOURCE_STARTUP_PENDING[1].load());
}

}  // namespace
}  // namespace velmor::audio
