// Tones for the integration tests: a player that feeds a sine wave to a sink
// of the test audio server through pacat (a separate process, as another
// program would play), a measure of a captured tone's frequency and level,
// and a waker that a test thread can sleep on while it polls a source.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio-actual/source.hpp"
#include "support/pacat_pipe.hpp"
#include "util/clock.hpp"

namespace velmor::audio::testing {

// A tone's player keeps a buffer long enough that a loaded machine does not
// let it run dry: a gap in the tone would read as a wrong level or pitch.
inline constexpr unsigned kToneLatencyMs = 200;

class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double frequency, float amplitude, uint32_t rate = 48000)
      : rate_(rate),
        frequency_(frequency),
        amplitude_(amplitude),
        pipe_(sink, rate, 1, kToneLatencyMs) {
    if (pipe_.ok()) writer_ = std::thread([this] { run(); });
  }
  ~TonePlayer() { stop(); }
  // Ends the playback at once (the player is not left to drain its buffer).
  void stop() {
    pipe_.end();
    if (writer_.joinable()) writer_.join();
  }
  bool started() const { return pipe_.ok(); }

 private:
  void run() {
    // Writes 20 ms blocks; the player's own pacing keeps the pipe from
    // running far ahead of real time.
    std::vector<float> block(rate_ / 50);
    size_t n = 0;
    for (;;) {
      for (float& s : block) {
        s = amplitude_ * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency_ *
                                                     static_cast<double>(n++) / rate_));
      }
      if (!pipe_.write(block.data(), block.size())) return;  // the player has ended
    }
  }

  uint32_t rate_;
  double frequency_;
  float amplitude_;
  PacatPipe pipe_;
  std::thread writer_;
};

struct ToneMeasure {
  double frequency = 0;  // Hz, from zero crossings
  double rms = 0;
};

// The frequency is the median period between rising zero crossings, found
// to a fraction of a sample: a stretch the server lost or kept as silence
// (a starved client or player) changes a period or two, not the median.
inline ToneMeasure measure_tone(const std::vector<float>& s, uint32_t rate) {
  ToneMeasure m;
  if (s.size() < 2) return m;
  double energy = 0;
  std::vector<double> crossings;
  for (size_t i = 0; i < s.size(); ++i) {
    energy += static_cast<double>(s[i]) * s[i];
    if (i > 0 && s[i - 1] < 0 && s[i] >= 0) {
      const double frac = static_cast<double>(s[i - 1]) / (s[i - 1] - s[i]);
      crossings.push_back(static_cast<double>(i - 1) + frac);
    }
  }
  m.rms = std::sqrt(energy / static_cast<double>(s.size()));
  if (crossings.size() < 3) return m;
  std::vector<double> periods;
  for (size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  m.frequency = rate / periods[periods.size() / 2];
  return m;
}

inline double decibels(double ratio) {
  return 20.0 * std::log10(ratio);
}

// A waker the polling test thread sleeps on.
class ThreadWaker {
 public:
  ThreadWaker()
      : state_(std::make_shared<State>()), waker_(Waker::from_function([s = state_] {
          std::lock_guard lock(s->m);
          s->woken = true;
          s->cv.notify_all();
        })) {}
  const Waker& waker() const { return waker_; }
  // Waits for a wake-up or the timeout; answers whether one came.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->m);
    bool woken = state_->cv.wait_for(lock, timeout, [&] { return state_->woken; });
    state_->woken = false;
    return woken;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };
  std::shared_ptr<State> state_;
  Waker waker_;
};

// Polls `source` until `samples` samples have come (or `limit` passes),
// sleeping on the waker between polls.
inline std::vector<float> collect(CaptureSource& source, size_t samples,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  ThreadWaker waker;
  std::vector<float> out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < samples && std::chrono::steady_clock::now() < deadline) {
    SourcePoll p = source.poll(waker.waker());
    if (p.is_ready()) {
      out.insert(out.end(), p.chunk().begin(), p.chunk().end());
    } else if (p.kind() == SourcePoll::Kind::NotYet) {
      waker.wait(std::chrono::milliseconds(500));
    } else {
      break;
    }
  }
  return out;
}

}  // namespace velmor::audio::testing
