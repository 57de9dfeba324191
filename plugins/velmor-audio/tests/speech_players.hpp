// Sound for the recording tests on the test audio server: a far end played
// into the speaker (as a meeting app would play it) and, at the same pace, a
// microphone feed made of near-end speech and a delayed, attenuated copy of
// the far end (the room's echo). Each goes through its own pacat process.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/pacat_pipe.hpp"
#include "support/sync_rig.hpp"

namespace velmor::audio_plugin::testing {

inline constexpr size_t kSpeechRate = 16'000;

// Raw 32-bit float, 16 kHz mono speech rendered at build time: "far_end.f32"
// (a man) or "near_end.f32" (a woman).
inline std::vector<float> read_test_speech(const char* name) {
  std::ifstream in(std::string(VELMOR_TEST_SPEECH_DIR) + "/" + name, std::ios::binary);
  std::vector<float> v;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);
  return v;
}

using audio::testing::PacatPipe;

// Keeps sources of the test server recording at a low latency while alive.
// An idle null sink's monitor hands its first samples to a new recording
// stream late and with a backlog of its own size; two such streams started
// together can begin a second apart. With the sources already busy, a new
// stream starts at once and in step with the others. The constructor returns
// once every source has delivered its first, late samples and then more.
class SourcesAwake {
 public:
  explicit SourcesAwake(const std::vector<std::string>& sources) {
    for (const auto& source : sources) {
      int out[2];
      if (::pipe(out) != 0) continue;
      const std::string device = "--device=" + source;
      const char* argv[] = {"parec",        device.c_str(), "--latency-msec=10",
                            "--rate=16000", "--channels=1", "--file-format=raw",
                            nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, out[0]);
      pid_t pid = 0;
      const bool spawned = posix_spawnp(&pid, "parec", &actions, nullptr,
                                        const_cast<char* const*>(argv), environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
      ::close(out[1]);
      if (!spawned) {
        ::close(out[0]);
        continue;
      }
      auto reads = std::make_shared<std::atomic<int>>(0);
      readers_.push_back({pid, reads, std::thread([fd = out[0], reads] {
                            char buffer[4096];
                            while (::read(fd, buffer, sizeof buffer) > 0) ++*reads;
                            ::close(fd);
                          })});
    }
    // The first read brings the late samples; a few more show the source
    // delivering as it records.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(readers_.begin(), readers_.end(),
                        [](const Reader& r) { return r.reads->load() >= 4; })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SourcesAwake() {
    for (auto& r : readers_) {
      ::kill(r.pid, SIGTERM);
      ::waitpid(r.pid, nullptr, 0);
      r.thread.join();
    }
  }
  SourcesAwake(const SourcesAwake&) = delete;
  SourcesAwake& operator=(const SourcesAwake&) = delete;

 private:
  struct Reader {
    pid_t pid;
    std::shared_ptr<std::atomic<int>> reads;
    std::thread thread;
  };
  std::vector<Reader> readers_;
};

// What the two players play, sample for sample.
struct MeetingSound {
  std::vector<float> far;        // into the speaker
  std::vector<float> mic_feed;   // into the microphone's feed
  std::vector<bool> near_talks;  // per sample: the near end talks in the feed
};

// The far end talks throughout; the near end talks (at `near_gain`) from
// `near_from` for `near_length` samples; the feed carries the far end again,
// `echo_delay` samples later and scaled by `echo_gain`.
inline MeetingSound meeting_sound(size_t length, size_t echo_delay, float echo_gain,
                                  size_t near_from, size_t near_length, float near_gain) {
  const auto far_speech = read_test_speech("far_end.f32");
  const auto near_speech = read_test_speech("near_end.f32");
  MeetingSound s;
  s.far.assign(length, 0.0f);
  s.mic_feed.assign(length, 0.0f);
  s.near_talks.assign(length, false);
  for (size_t n = 0; n < length; ++n) s.far[n] = far_speech[n % far_speech.size()];
  for (size_t n = echo_delay; n < length; ++n) s.mic_feed[n] = echo_gain * s.far[n - echo_delay];
  for (size_t i = 0; i < near_length && near_from + i < length; ++i) {
    s.mic_feed[near_from + i] += near_gain * near_speech[i % near_speech.size()];
    s.near_talks[near_from + i] = true;
  }
  return s;
}

// How many streams play on the audio server now.
inline size_t playing_streams() {
  FILE* p = ::popen("pactl list short sink-inputs", "r");
  if (!p) return 0;
  size_t lines = 0;
  for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
  ::pclose(p);
  return lines;
}

// Plays the far end into `speaker` and the feed into `mic_feed` side by
// side, in 20 ms steps written to both players together, then silence until
// stopped. Writing starts once both players are connected, so that neither
// starts with a backlog in its pipe that would shift it against the other.
class MeetingPlayer {
 public:
  MeetingPlayer(const std::string& speaker, const std::string& mic_feed, MeetingSound sound)
      : streams_before_(playing_streams()),
        far_(speaker, kSpeechRate),
        feed_(mic_feed, kSpeechRate),
        sound_(std::move(sound)) {
    if (!far_.ok() || !feed_.ok()) return;
    for (int i = 0; i < 300 && playing_streams() < streams_before_ + 2; ++i) ::usleep(10'000);
    writer_ = std::thread([this] { run(); });
  }
  ~MeetingPlayer() { stop(); }
  bool started() const { return writer_.joinable(); }
  void stop() {
    stopping_ = true;
    far_.end();
    feed_.end();
    if (writer_.joinable()) writer_.join();
  }

 private:
  void run() {
    constexpr size_t kStep = kSpeechRate / 50;
    const std::vector<float> silence(kStep, 0.0f);
    for (size_t pos = 0; !stopping_; pos += kStep) {
      const bool playing = pos + kStep <= sound_.far.size();
      const float* far = playing ? sound_.far.data() + pos : silence.data();
      const float* feed = playing ? sound_.mic_feed.data() + pos : silence.data();
      if (!far_.write(far, kStep) || !feed_.write(feed, kStep)) return;
    }
  }

  size_t streams_before_;
  PacatPipe far_;
  PacatPipe feed_;
  MeetingSound sound_;
  std::atomic<bool> stopping_{false};
  std::thread writer_;
};

// The same meeting on the test server's sample-synchronous rig
// (sync_rig.hpp): one stereo stream, the far end on the left (the room lane
// hears it when the rig is the default output), the microphone's feed on the
// right (the rig's microphone). Neither can slip against the other, however
// loaded the machine, so the echo keeps its delay to the sample.
class RigMeetingPlayer {
 public:
  explicit RigMeetingPlayer(MeetingSound sound)
      : pipe_(audio::testing::test_rig(), kSpeechRate, 2, audio::testing::kRigLatencyMs),
        sound_(std::move(sound)) {
    if (pipe_.ok()) writer_ = std::thread([this] { run(); });
  }
  ~RigMeetingPlayer() { stop(); }
  bool started() const { return writer_.joinable(); }
  void stop() {
    pipe_.end();
    if (writer_.joinable()) writer_.join();
  }

 private:
  void run() {
    constexpr size_t kStep = kSpeechRate / 50;
    std::vector<float> block(2 * kStep);
    for (size_t pos = 0;; pos += kStep) {
      for (size_t i = 0; i < kStep; ++i) {
        const bool playing = pos + i < sound_.far.size();
        block[2 * i] = playing ? sound_.far[pos + i] : 0.0f;
        block[2 * i + 1] = playing ? sound_.mic_feed[pos + i] : 0.0f;
      }
      if (!pipe_.write(block.data(), block.size())) return;
    }
  }

  PacatPipe pipe_;
  MeetingSound sound_;
  std::thread writer_;
};

}  // namespace velmor::audio_plugin::testing
