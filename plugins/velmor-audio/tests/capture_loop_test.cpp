/*
 * Drives run_capture_loop from both ends: the tests queue capture events and control messages,
 * then check the summary, the frames handed to on_frame, the WAV backups, the warning flag and the
 * reopen requests. LoopRig builds the inputs and keeps the opposite ends of their channels. The
 * inputs are moved out once, either by run() on the test's thread or by RunningLoop on a second
 * one. Time comes from a virtual clock, so the threaded tests advance it in steps and wait for the
 * loop in between.
 */
#include "velmor-audio/capture_loop.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "eventually.hpp"
#include "temp_dir.hpp"
#include "util/log.hpp"
#include "wav_reader.hpp"

namespace velmor::audio_plugin {
namespace {

using audio::CaptureChannel;
using audio::CaptureEvent;
using testing::eventually;
using testing::read_wav;
using testing::TempDir;

audio::SharedSamples samples(size_t n, float value) {
  return std::make_shared<const std::vector<float>>(n, value);
}

// One block is 1920 samples per lane, 0.12 s at the rig's 16000 samples per second; the durations
// and sizes expected below follow from that.
CaptureEvent block(float mic = 0.2f, float room = 0.0f) {
  return {CaptureEvent::Block{samples(1920, mic), samples(1920, room), std::nullopt}};
}

// What the loop sends to the page, recorded.
struct Outside {
  // Held by on_frame while it counts. The tests read the counts without it, but only after run()
  // has returned on the same thread.
  std::mutex m;
  size_t frames = 0;
  size_t frame_bytes = 0;
};

// A loop under test: the stream's end of its controls and the loop's control
// channel, held by the test; its shared values and what it did, with a
// virtual clock.
struct LoopRig {
  VirtualClock clock;
  std::shared_ptr<Outside> outside = std::make_shared<Outside>();
  audio::CaptureStreamConfig stream_end;
  Sender<CaptureEvent> events;
  ControlSender control;
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
  std::shared_ptr<std::atomic<bool>> warning = std::make_shared<std::atomic<bool>>(false);
  CaptureLoopInputs inputs;

  explicit LoopRig(std::optional<std::filesystem::path> dir = std::nullopt,
                   std::optional<std::string> device = "USB Mic") {
    // The stream's thread hands its end over to the test and ends.
    auto handed = std::make_shared<std::promise<audio::CaptureStreamConfig>>();
    auto stream = audio::CaptureStream::start(
        audio::CaptureStreamSettings{device, true, 1920, 16000},
        [handed](audio::CaptureStreamConfig end) { handed->set_value(std::move(end)); });
    stream_end = handed->get_future().get();
    events = stream_end.events;
    // Leaves the rig's own sender as the test's only one, so that closing it is what the loop sees
    // as the end of the stream.
    stream_end.events.close();
    auto [control_tx, control_rx] = make_control_channel();
    control = std::move(control_tx);
    inputs.options.recording_dir = dir;
    inputs.device = std::move(device);
    // The files are opened before the loop runs, so they exist even when no block ever arrives.
    if (dir) inputs.writers = std::move(open_backup_writers(*dir, true).value());
    inputs.stream = std::move(stream.value());
    inputs.stop = stop;
    inputs.capture_warning = warning;
    inputs.control = std::move(control_rx);
    // Captures the shared record and not the rig, so the callback stays valid wherever the inputs
    // are moved.
    inputs.on_frame = [o = outside](std::vector<uint8_t> frame) {
      std::lock_guard lock(o->m);
      ++o->frames;
      o->frame_bytes += frame.size();
    };
    // A plain pointer into the rig: the rig has to outlive the loop. The threaded tests declare
    // RunningLoop after it, so the loop is joined first.
    inputs.clock = &clock;
  }

  // The reopen requests the loop sent to each lane so far.
  const std::vector<audio::LaneRequest>& mic_requests() {
    return drain(stream_end.mic_requests, mic_asked_);
  }
  const std::vector<audio::LaneRequest>& speaker_requests() {
    return drain(stream_end.speaker_requests, speaker_asked_);
  }

  // Blocks until the loop ends, so the stop flag, a failure or the closing of the events has to be
  // in place beforehand.
  CaptureSummary run() { return run_capture_loop(std::move(inputs)); }

 private:
  // Takes whatever is waiting, without blocking, and returns the lane's whole list. Earlier
  // requests stay in it, so a test can poll for a size and then index the same entries, and an
  // empty list means that no request has come through so far.
  static const std::vector<audio::LaneRequest>& drain(audio::LaneRequestReceiver& requests,
                                                      std::vector<audio::LaneRequest>& asked) {
    std::optional<audio::LaneRequest> request;
    while (requests.try_recv(request) == RecvStatus::Ok) {
      asked.push_back(*request);
    }
    return asked;
  }
  std::vector<audio::LaneRequest> mic_asked_;
  std::vector<audio::LaneRequest> speaker_asked_;
};

// Runs the loop on a thread of its own.
struct RunningLoop {
  std::shared_ptr<StopFlag> stop;
  std::optional<CaptureSummary> summary;
  std::thread thread;
  explicit RunningLoop(LoopRig& rig) : stop(rig.stop) {
    // The lambda is not mutable, which makes its captures const; the shared_ptr still lets the
    // body move the inputs out.
    thread = std::thread([this, in = std::make_shared<CaptureLoopInputs>(std::move(rig.inputs))] {
      summary = run_capture_loop(std::move(*in));
    });
  }
  // A failed ASSERT leaves the test early. Without the stop the join would hang, and destroying a
  // thread that is still joinable would terminate the process.
  ~RunningLoop() {
    stop->set();
    if (thread.joinable()) thread.join();
  }
  // Does not set the stop flag, so the caller does that first. The summary is written by the
  // loop's thread and may be read only after the join.
  CaptureSummary join() {
    thread.join();
    return *summary;
  }
};

TEST(CaptureLoop, StoppedBeforeAnyBlockReportsAnEmptyRecordingWithItsFolder) {
  TempDir tmp;
  LoopRig rig(tmp.path() / "1700000000");
  rig.stop->set();
  const auto summary = rig.run();
  EXPECT_EQ(summary.seconds, 0.0);
  EXPECT_EQ(summary.gate_blocks, 0u);
  EXPECT_EQ(summary.gate_muted, 0u);
  EXPECT_EQ(summary.backup_dir, tmp.path() / "1700000000");
  EXPECT_FALSE(summary.last_error);
  for (const char* name : {"mic_raw.wav", "mic.wav", "room.wav"}) {
    auto wav = read_wav(tmp.path() / "1700000000" / name);
    ASSERT_TRUE(wav) << name;
    EXPECT_TRUE(wav->samples.empty()) << name;
  }
}

TEST(CaptureLoop, BlocksStillQueuedAtTheStopReachThePageAndTheBackups) {
  TempDir tmp;
  LoopRig rig(tmp.path());
  for (int i = 0; i < 3; ++i) rig.events.send(block());
  rig.events.send({CaptureEvent::SilenceBlock{samples(1920, 0), samples(1920, 0), std::nullopt}});
  rig.stop->set();
  const auto summary = rig.run();

  // Silence counts like sound: 3 + 1 blocks of 1920 samples at 16000 per second give 0.48 s.
  EXPECT_DOUBLE_EQ(summary.seconds, 4 * 1920 / 16000.0);
  EXPECT_FALSE(summary.last_error);
  EXPECT_EQ(rig.outside->frames, 4u);
  // 7680 bytes a frame, four for each of the 1920 sample positions, for the silent block as well.
  EXPECT_EQ(rig.outside->frame_bytes, 4u * 3840 * 2);
  for (const char* name : {"mic_raw.wav", "mic.wav", "room.wav"}) {
    EXPECT_EQ(read_wav(tmp.path() / name)->samples.size(), 4u * 1920) << name;
  }
  // The test still holds the stream's end, so it can see that the ending loop has also asked the
  // stream to stop.
  EXPECT_TRUE(rig.stream_end.cancel.stop_requested());
}

TEST(CaptureLoop, TheStreamEndingOrFailingEndsTheLoopWithTheReason) {
  struct Case {
    const char* name;
    std::optional<CaptureEvent> last;  // none: the stream closes
    std::string error;
  };
  const Case cases[] = {
      {"stream closed", std::nullopt, "capture stream ended"},
      {"whole capture failed",
       CaptureEvent{CaptureEvent::CaptureFailed{
           audio::CaptureError::of(audio::CaptureErrorKind::NoInputDevice)}},
       "no input device found"},
      {"failure with a reason",
       CaptureEvent{CaptureEvent::CaptureFailed{audio::CaptureError::mic_init_failed("busy")}},
       "microphone capture initialization failed: busy"},
  };
  for (const auto& c : cases) {
    LoopRig rig;
    rig.events.send(block());
    if (c.last) {
      rig.events.send(*c.last);
      rig.events.send(block());  // never handled: the loop has ended
    } else {
      rig.events.close();
    }
    const auto summary = rig.run();
    EXPECT_EQ(summary.last_error, c.error) << c.name;
    // 0.12 s in each case: the block queued ahead of the end is counted, even after a close, and
    // the one queued behind a failure is not.
    EXPECT_DOUBLE_EQ(summary.seconds, 1920 / 16000.0) << c.name;
  }
}

TEST(CaptureLoop, FailedLanesRaiseTheWarningAndAreAskedToReopenEveryTenSeconds) {
  log::Capture logs;
  LoopRig rig;
  auto& clock = rig.clock;
  auto warning = rig.warning;
  RunningLoop loop(rig);
  auto failed = [](CaptureChannel lane) {
    return CaptureEvent{CaptureEvent::ChannelFailed{
        lane, audio::CaptureError::of(lane == CaptureChannel::Mic
                                          ? audio::CaptureErrorKind::MicStreamEnded
                                          : audio::CaptureErrorKind::SpeakerStreamEnded)}};
  };

  rig.events.send(failed(CaptureChannel::Speaker));
  // This wait may be met by the loop's sleep from before the event. The extra turn and the second
  // wait give the failure time to be handled, as an unset flag would prove nothing before that.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::milliseconds(250));  // one more turn
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(warning->load()) << "only a failed microphone warns";

  rig.events.send(failed(CaptureChannel::Mic));
  rig.events.send(failed(CaptureChannel::Mic));  // listed once
  ASSERT_TRUE(eventually([&] { return warning->load(); }));

  // The clock reaches 0.25 + 9.5 = 9.75 s here, short of the ten seconds, and 10.25 s with the
  // next two steps, so the request has to fall between them.
  clock.advance_in_steps(std::chrono::milliseconds(9500), std::chrono::milliseconds(250), 1);
  EXPECT_TRUE(rig.mic_requests().empty());
  clock.advance_in_steps(std::chrono::milliseconds(500), std::chrono::milliseconds(250), 1);
  ASSERT_TRUE(eventually([&] { return rig.mic_requests().size() == 1; }));
  // Both lanes are sent the rig's device name, with false as the second value.
  EXPECT_EQ(rig.mic_requests()[0], (audio::LaneRequest{"USB Mic", false}));
  EXPECT_EQ(rig.speaker_requests(), (std::vector<audio::LaneRequest>{{"USB Mic", false}}));
  auto asked = logs.find("asking the capture to reopen failed channels");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->field("channels"), "[Speaker, Mic]");

  rig.events.send({CaptureEvent::ChannelReopened{CaptureChannel::Mic, "USB Mic"}});
  // The speaker is still down at this point; the warning clears because it follows the microphone
  // alone.
  ASSERT_TRUE(eventually([&] { return !warning->load(); }));
  auto reopened = logs.find("capture channel reopened");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->field("channel"), "Mic");
  EXPECT_EQ(reopened->field("device"), "Some(\"USB Mic\")");

  const auto failures =
      logs.count("capture channel failed; recording silence on it until it reopens");
  // One speaker and two microphone reports: a repeated failure is logged again although the lane
  // is listed once for the retry.
  EXPECT_EQ(failures, 3u);
  rig.stop->set();
  loop.join();
}

// A lane that fails long after the last request and is back within the
// retry interval is never asked again: that would restart it a second time.
TEST(CaptureLoop, ALaneBackWithinTheRetryIntervalIsNotAskedAgain) {
  LoopRig rig;
  auto& clock = rig.clock;
  RunningLoop loop(rig);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance_in_steps(std::chrono::seconds(30), std::chrono::milliseconds(250), 1);
  rig.events.send({CaptureEvent::ChannelFailed{
      CaptureChannel::Speaker, audio::CaptureError::speaker_init_failed("audio stream ended")}});
  clock.advance_in_steps(std::chrono::seconds(1), std::chrono::milliseconds(250), 1);
  rig.events.send({CaptureEvent::ChannelReopened{CaptureChannel::Speaker, std::nullopt}});
  clock.advance_in_steps(std::chrono::seconds(15), std::chrono::milliseconds(250), 1);
  EXPECT_TRUE(rig.mic_requests().empty());
  rig.stop->set();
  loop.join();
}

TEST(CaptureLoop, ControlMessagesAreAppliedBeforeTheNextItem) {
  LoopRig rig;
  rig.control.send(CaptureControl::OutputChangedHeadphone);
  rig.control.send(CaptureControl::WidenRoom);
  // Messages and close are all queued before the loop starts, so the end of the stream is the next
  // item; both messages have to take effect before it ends the loop.
  rig.events.close();
  (void)rig.run();
  // Both switch the built-in canceller off (a headphone; the headphone
  // still rules) and restart the speaker.
  EXPECT_FALSE(rig.stream_end.echo_cancellation->load());
  // One request for each message, not merged. They carry no device and true, unlike the retry of a
  // failed lane.
  EXPECT_EQ(rig.speaker_requests(),
            (std::vector<audio::LaneRequest>{{std::nullopt, true}, {std::nullopt, true}}));
}

}  // namespace
}  // namespace velmor::audio_plugin
